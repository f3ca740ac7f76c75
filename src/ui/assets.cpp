/*
 * Gives access to the embedded pictures and turns encoded images into SDL textures. load_texture
 * runs the whole path: decode_image unpacks the bytes into memory, create_rgba_texture uploads
 * them, and the decoded copy is dropped on return. Failures come back as empty images or null
 * textures, not as exceptions. The caller owns the resulting texture and gives it back through
 * destroy_texture while its renderer still exists.
 */
#include "ui/assets.h"

#include <SDL.h>
#include <stb_image.h>

extern const unsigned char emw_window_icon_png[];
extern const std::size_t emw_window_icon_png_size;
extern const unsigned char emw_emblem_png[];
extern const std::size_t emw_emblem_png_size;
extern const unsigned char emw_wordmark_small_png[];
extern const std::size_t emw_wordmark_small_png_size;
extern const unsigned char emw_wordmark_large_png[];
extern const std::size_t emw_wordmark_large_png_size;

namespace emw::app {

std::span<const unsigned char> window_icon_png() {
    return {emw_window_icon_png, emw_window_icon_png_size};
}
std::span<const unsigned char> emblem_png() {
    return {emw_emblem_png, emw_emblem_png_size};
}
std::span<const unsigned char> wordmark_small_png() {
    return {emw_wordmark_small_png, emw_wordmark_small_png_size};
}
std::span<const unsigned char> wordmark_large_png() {
    return {emw_wordmark_large_png, emw_wordmark_large_png_size};
}

RgbaImage decode_image(const unsigned char* bytes, std::size_t length) {
    RgbaImage image;
    // stb_image takes the length as an int, so anything larger is turned away before the cast.
    if (!bytes || length == 0 || length > static_cast<std::size_t>(INT32_MAX)) return image;
    int width = 0, height = 0, channels = 0;
    // The final 4 asks for four channels whatever the file holds; `channels` receives the file's
    // own count and is not used.
    unsigned char* pixels = stbi_load_from_memory(bytes, static_cast<int>(length), &width, &height,
                                                  &channels, 4);
    if (!pixels) return image;
    if (width > 0 && height > 0) {
        image.width = width;
        image.height = height;
        // Widening the width first makes the whole product a size_t: 973 x 363 pixels take
        // 1,412,796 bytes.
        image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    }
    stbi_image_free(pixels);
    return image;
}

SDL_Texture* create_rgba_texture(SDL_Renderer* renderer, const unsigned char* rgba, int width,
                                 int height) {
    if (!renderer || !rgba || width <= 0 || height <= 0) return nullptr;
    // ABGR8888 is R, G, B, A in memory on a little-endian machine (SDL's RGBA32).
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32,
                                             SDL_TEXTUREACCESS_STATIC, width, height);
    if (!texture) return nullptr;
    // The pitch is the bytes per row without padding, for example 1920 for a width of 480.
    if (SDL_UpdateTexture(texture, nullptr, rgba, width * 4) != 0) {
        SDL_DestroyTexture(texture);
        return nullptr;
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    return texture;
}

TextureInfo load_texture(SDL_Renderer* renderer, const unsigned char* bytes, std::size_t length) {
    TextureInfo info;
    const RgbaImage image = decode_image(bytes, length);
    if (image.empty()) return info;
    info.texture = create_rgba_texture(renderer, image.pixels.data(), image.width, image.height);
    // The size is filled in only with a texture, so a null texture always goes with 0 x 0.
    if (info.texture) {
        info.width = image.width;
        info.height = image.height;
    }
    return info;
}

void destroy_texture(TextureInfo& texture) {
    if (texture.texture) SDL_DestroyTexture(texture.texture);
    // Clearing the record makes a second call do nothing.
    texture = TextureInfo{};
}

}  // namespace emw::app
