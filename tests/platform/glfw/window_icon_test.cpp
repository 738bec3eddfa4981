#include "platform/glfw/window_icon.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {
unsigned char alpha(const IconImage& image, int x, int y) {
    return image.rgba[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4 + 3];
}
}  // namespace

// Every embedded rendering decodes, smallest first, and holds the drawing: the chip covers the
// middle, the corners stay transparent around it.
TEST(WindowIcon, EveryEmbeddedSizeDecodes) {
    std::vector<IconImage> images = window_icon_images();
    std::vector<int> widths;
    for (const IconImage& image : images) widths.push_back(image.width);
    EXPECT_EQ(widths, (std::vector<int>{16, 32, 48, 128}));
    for (const IconImage& image : images) {
        SCOPED_TRACE(image.width);
        ASSERT_EQ(image.height, image.width);
        ASSERT_EQ(image.rgba.size(), static_cast<size_t>(image.width * image.height * 4));
        EXPECT_EQ(alpha(image, image.width / 2, image.height / 2), 255);
        EXPECT_EQ(alpha(image, 0, 0), 0);
        EXPECT_EQ(alpha(image, image.width - 1, image.height - 1), 0);
    }
}
