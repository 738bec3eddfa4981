#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// test ends. Tests never write anywhere else.
struct TempFolder {
    std::filesystem::path path;

    TempFolder() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kelmora-") + (test ? test->test_suite_name() + std::string("-") + test->name() : "test");
        // A random part keeps two test runs at the same time apart.
        path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};
