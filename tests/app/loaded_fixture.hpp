#pragma once
#include "app/app_state.hpp"
#include "app/job_results.hpp"
#include "image/synthetic_image.hpp"
#include "planning/append_planner.hpp"

#include <gtest/gtest.h>

namespace kelmora {

// A window-less state with the image loaded as if it had just been read; no platform, and no
// backup unless the test gives one.
inline AppState loaded_state(EfuseDump image, Result<LoadedBackup> backup = fail("No backup in this test.")) {
    AppState state;
    AdapterEntry entry{"{00000000-0000-0000-0000-000000000004}", "Ethernet 4", "", "88C9B34A710E", "", "", "3000"};
    auto loaded = load_read_result(state, entry, std::move(image), MacAddress{}, 0x2020, std::move(backup));
    EXPECT_TRUE(loaded) << loaded.error();
    return state;
}

// The image after the append planner wrote the request.
inline EfuseDump appended(const EfuseDump& image, const PlanRequest& request) {
    auto plan = plan_append(image, request);
    EXPECT_TRUE(plan) << plan.error();
    return plan ? plan->after_image : image;
}

inline PlanRequest mac_request(std::string mac) { return PlanRequest{std::move(mac), std::nullopt, false, false}; }

inline PlanRequest custom_request(std::string mac, std::string serial) {
    return PlanRequest{std::move(mac), std::move(serial), false, false};
}

}  // namespace kelmora
