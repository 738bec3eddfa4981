#include "ui/widgets.hpp"

#include <gtest/gtest.h>

namespace kelmora::ui {
namespace {

TEST(Headless, DrawsAFrameWithTheEmbeddedFonts) {
    ImGui::CreateContext();
    build_fonts(1.0f);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::GetIO().DisplaySize = ImVec2(1100, 860);
    PageRecorder recorder;
    set_recorder(&recorder);
    ImGui::NewFrame();
    ImGui::Begin("page");
    text("Kelmora", TextSize::s22, Face::strong);
    ImGui::End();
    ImGui::Render();
    set_recorder(nullptr);
    EXPECT_GT(width, 0);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"Kelmora"});
    ImGui::DestroyContext();
}

}  // namespace
}  // namespace kelmora::ui
