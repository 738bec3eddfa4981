// Writes a PNG of a fixed pattern with Kelmora's own writer, for a decoder that shares no code
// with it: write_pattern_png PATH WIDTH HEIGHT. Pixel (x, y) is R = x, G = y, B = x + 2y, A = 255 - x
// (each modulo 256).
#include "preview/png_writer.hpp"
#include "backup/files.hpp"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    using namespace kelmora;
    if (argc != 4) {
        std::cerr << "usage: write_pattern_png PATH WIDTH HEIGHT\n";
        return 2;
    }
    auto width = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    auto height = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    Bytes rgba;
    rgba.reserve(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            rgba.push_back(static_cast<uint8_t>(x));
            rgba.push_back(static_cast<uint8_t>(y));
            rgba.push_back(static_cast<uint8_t>(x + 2 * y));
            rgba.push_back(static_cast<uint8_t>(255 - x));
        }
    }
    auto written = write_png(path_from_text(argv[1]), width, height, rgba);
    if (!written) {
        std::cerr << written.error() << '\n';
        return 1;
    }
    return 0;
}
