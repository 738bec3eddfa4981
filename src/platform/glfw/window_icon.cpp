/*
 * Decodes the embedded PNGs in table order into vectors that own their pixels, so the images
 * outlive the decoder's buffers.
 */
#include "platform/glfw/window_icon.hpp"

#include "platform/glfw/embedded_icon.hpp"

// Only the PNG decoder, private to this file: nothing else in the program reads images.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace kelmora {

std::vector<IconImage> window_icon_images() {
    constexpr int kRgba = 4;
    std::vector<IconImage> images;
    for (unsigned long i = 0; i < kelmora_icon_png_count; ++i) {
        const EmbeddedPng& png = kelmora_icon_pngs[i];
        IconImage image;
        int channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(png.bytes, static_cast<int>(png.size), &image.width, &image.height,
                                                &channels, kRgba);
        if (!pixels) continue;
        // The decoder was asked for four channels whatever the PNG holds, so a 16 by 16 image
        // copies 16 * 16 * 4 = 1024 bytes; widening first keeps the product out of int.
        image.rgba.assign(pixels, pixels + static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * kRgba);
        stbi_image_free(pixels);
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace kelmora
