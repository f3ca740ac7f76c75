// The brand art generator: a small vector canvas (paths rasterised with stb_truetype's
// anti-aliased scan converter, masks, gradients, blurs) and the pictures drawn with it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emw::art {

struct Vec {
    float x = 0, y = 0;
};
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator*(Vec a, float k) { return {a.x * k, a.y * k}; }

// Straight-alpha colour with components 0..1.
struct Colour {
    float r = 0, g = 0, b = 0, a = 1;
};
Colour hex(std::uint32_t rrggbb, float alpha = 1.0f);
Colour mix(Colour a, Colour b, float t);

// Closed outlines made of points; curves are flattened as they are added. The fill rule is
// non-zero: a contour wound the other way cuts a hole.
class Path {
public:
    Path& move_to(Vec p);
    Path& line_to(Vec p);
    Path& quad_to(Vec control, Vec to);
    Path& cubic_to(Vec c1, Vec c2, Vec to);
    Path& close();
    // Helpers that add one closed contour each.
    Path& circle(Vec centre, float radius, bool clockwise = true);
    Path& polygon(const std::vector<Vec>& points);
    // A stroke of the open polyline through `points` as a band of `width` (round-ish joins by
    // overlap; adequate for the gentle curves the pictures use).
    Path& stroke(const std::vector<Vec>& points, float width);

    Path transformed(float scale, Vec offset) const;
    const std::vector<std::vector<Vec>>& contours() const { return contours_; }

private:
    std::vector<std::vector<Vec>> contours_;
};

// Coverage 0..1 per pixel.
struct Mask {
    int width = 0, height = 0;
    std::vector<float> value;
    Mask() = default;
    Mask(int w, int h) : width(w), height(h), value(static_cast<size_t>(w) * h, 0.0f) {}
    float at(int x, int y) const { return value[static_cast<size_t>(y) * width + x]; }
    float& at(int x, int y) { return value[static_cast<size_t>(y) * width + x]; }
};

Mask rasterize(const Path& path, int width, int height);
Mask blur(const Mask& mask, float radius);  // three box passes, about a Gaussian of `radius`
Mask grow(const Mask& mask, float radius);  // a soft dilation (blur, then stretched)
Mask subtract(const Mask& a, const Mask& b);
Mask intersect(const Mask& a, const Mask& b);
Mask unite(const Mask& a, const Mask& b);

// Premultiplied RGBA, 0..1.
class Canvas {
public:
    Canvas(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    // Paints `paint(x, y)` over the canvas where the mask covers it ("source over").
    void fill(const Mask& mask, const std::function<Colour(float x, float y)>& paint,
              float opacity = 1.0f);
    void fill(const Mask& mask, Colour colour, float opacity = 1.0f);
    // 8-bit straight-alpha RGBA rows.
    std::vector<std::uint8_t> rgba() const;
    // The canvas shrunk by an integer factor (box filter), for supersampled drawing.
    Canvas downsample(int factor) const;

private:
    int width_, height_;
    std::vector<std::array<float, 4>> pixels_;
};

std::vector<std::uint8_t> encode_png(const Canvas& canvas);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A TrueType font for outlines of text.
class Font {
public:
    explicit Font(const std::string& path);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    // The outline of `text` with its baseline at (0, 0), `pixel_height` from ascent to descent,
    // y growing downwards. `tracking` adds pixels between letters. advance returns the width.
    Path text_path(const std::string& text, float pixel_height, float tracking,
                   float* advance) const;
    // Cap height of the font in pixels at pixel_height.
    float cap_height(float pixel_height) const;

private:
    struct Impl;
    Impl* impl_;
};

enum class EmblemKind { Game, Devkit };

// The emblem at `size` px square (transparent outside its badge). Small sizes draw fewer, bolder
// details so that the picture still reads at 16 px.
Canvas draw_emblem(int size, EmblemKind kind);

// The product wordmark, width x height, transparent background.
Canvas draw_wordmark(const Font& font, int width, int height);

// A Windows .ico holding the PNG pictures (each square, 1 to 256 px).
std::vector<std::uint8_t> pack_ico(const std::vector<std::pair<int, std::vector<std::uint8_t>>>& pngs);

}  // namespace emw::art
