// Pictures and fonts stored in the program at build time, and turning pictures into SDL
// textures. Nothing here reads or writes a file.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;

namespace emw::app {

// The embedded PNG pictures drawn by the project's art generator.
std::span<const unsigned char> window_icon_png();     // 64 x 64, the SDL window icon
std::span<const unsigned char> emblem_png();          // 128 x 128, logo mark and title-bar icon
std::span<const unsigned char> wordmark_small_png();  // 480 x 179
std::span<const unsigned char> wordmark_large_png();  // 973 x 363

struct TextureInfo {
    SDL_Texture* texture = nullptr;
    int width = 0;
    int height = 0;
};

// A decoded picture: width x height pixels of 4 bytes R, G, B, A, row after row.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    bool empty() const { return pixels.empty(); }
};

// Decodes PNG or JPEG bytes to RGBA; an empty image when they cannot be decoded. Any thread.
RgbaImage decode_image(const unsigned char* bytes, std::size_t length);

// A static ABGR8888 texture (bytes R, G, B, A in memory) of the picture, blended, with linear
// filtering. Null when the renderer cannot make it. Interface thread.
SDL_Texture* create_rgba_texture(SDL_Renderer* renderer, const unsigned char* rgba, int width,
                                 int height);

// Decodes the PNG and uploads it (create_rgba_texture). On a decode or texture failure the
// texture is null and the size 0; everything that draws a TextureInfo skips a null texture.
TextureInfo load_texture(SDL_Renderer* renderer, const unsigned char* bytes, std::size_t length);

// Destroys the texture (when there is one) and resets the record.
void destroy_texture(TextureInfo& texture);

}  // namespace emw::app
