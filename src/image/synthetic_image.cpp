#include "image/synthetic_image.hpp"

namespace kelmora {

EfuseDump synthetic_image() {
    EfuseDump image(kEfuseSize, 0xFF);
    const uint8_t records[] = {
        0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0E,              // PLA C000: the MAC
        0x27, 0xDD, 0x8A, 0x00, 0x00, 0xBF, 0x03, 0x00, 0x00, 0xBF, 0x01,  // PLA DD8A
        0x20, 0xE8, 0x5B, 0x02,                                            // PLA E85B
        0x20, 0xE8, 0x22, 0x0A,                                            // PLA E822
        0x23, 0xD3, 0xA0, 0x10, 0x01, 0x01, 0x01,                          // PLA D3A0
    };
    std::copy(std::begin(records), std::end(records), image.begin());
    return image;
}

}  // namespace kelmora
