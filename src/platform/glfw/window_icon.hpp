#pragma once
#include <vector>

namespace kelmora {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // rows top to bottom, 4 bytes a pixel
};

// The program's icon at each size embedded for the window, smallest first; a rendering that
// does not decode is left out (the window then keeps the system's default icon).
std::vector<IconImage> window_icon_images();

}  // namespace kelmora
