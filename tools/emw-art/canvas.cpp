// The vector canvas of the art generator.
#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "art.h"

namespace emw::art {
namespace {

constexpr float kPi = 3.14159265358979f;
// stb_truetype's vertices are 16-bit; paths are handed over in 1/16 pixel units.
constexpr float kFixed = 16.0f;

// One segment per 1.5 units of length, held between 4 and 64: a length of 30 gives 20 segments, 3
// gives 4, and anything from 96 up gives 64. The curve methods pass the length of their control
// polygon, which is never shorter than the curve itself.
int segments_for(float length) {
    return std::clamp(static_cast<int>(length / 1.5f), 4, 64);
}

}  // namespace

Colour hex(std::uint32_t rrggbb, float alpha) {
    return {((rrggbb >> 16) & 0xFF) / 255.0f, ((rrggbb >> 8) & 0xFF) / 255.0f,
            (rrggbb & 0xFF) / 255.0f, alpha};
}

Colour mix(Colour a, Colour b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

// --- Path -------------------------------------------------------------------------------------------

Path& Path::move_to(Vec p) {
    contours_.push_back({p});
    return *this;
}

Path& Path::line_to(Vec p) {
    // A line without a preceding move_to starts its own contour at p.
    if (contours_.empty()) contours_.push_back({});
    contours_.back().push_back(p);
    return *this;
}

Path& Path::quad_to(Vec c, Vec to) {
    // Needs a current point, so a move_to or line_to must come first: back() on an empty vector is
    // undefined.
    const Vec from = contours_.back().back();
    const float length = std::hypot(c.x - from.x, c.y - from.y) + std::hypot(to.x - c.x, to.y - c.y);
    const int n = segments_for(length);
    // Starts at 1 because `from` is already in the contour. At i == n, t is exactly 1 and u is 0,
    // so the curve ends on `to` without rounding drift.
    for (int i = 1; i <= n; ++i) {
        const float t = static_cast<float>(i) / n, u = 1 - t;
        line_to(from * (u * u) + c * (2 * u * t) + to * (t * t));
    }
    return *this;
}

Path& Path::cubic_to(Vec c1, Vec c2, Vec to) {
    // Same precondition as quad_to: the contour must already hold a point to start from.
    const Vec from = contours_.back().back();
    const float length = std::hypot(c1.x - from.x, c1.y - from.y) +
                         std::hypot(c2.x - c1.x, c2.y - c1.y) + std::hypot(to.x - c2.x, to.y - c2.y);
    const int n = segments_for(length);
    for (int i = 1; i <= n; ++i) {
        const float t = static_cast<float>(i) / n, u = 1 - t;
        line_to(from * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + to * (t * t * t));
    }
    return *this;
}

Path& Path::close() {
    return *this;  // contours are always closed by the rasteriser
}

Path& Path::circle(Vec centre, float radius, bool clockwise) {
    // About two points per unit of radius, so the chords stay near 3 units: radius 50 gives 100
    // points. Radii of 12 and below keep the minimum of 24.
    const int n = std::clamp(static_cast<int>(radius * 2), 24, 256);
    std::vector<Vec> points;
    for (int i = 0; i < n; ++i) {
        // With y growing downwards, a rising angle runs clockwise on screen. Passing clockwise =
        // false inside a clockwise outline brings the winding sum to zero there, which is what
        // cuts a hole.
        const float a = 2 * kPi * i / n * (clockwise ? 1.0f : -1.0f);
        points.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    contours_.push_back(points);
    return *this;
}

Path& Path::polygon(const std::vector<Vec>& points) {
    contours_.push_back(points);
    return *this;
}

Path& Path::stroke(const std::vector<Vec>& points, float width) {
    // One contour around the whole polyline: the left side forwards, the right side back.
    if (points.size() < 2) return *this;
    std::vector<Vec> left, right;
    const float h = width / 2;
    for (size_t i = 0; i < points.size(); ++i) {
        // The direction at a point runs from its previous to its next neighbour, so bends get an
        // averaged normal; the two ends use their single segment. For (0,0), (10,0) and width 4
        // the normal is (0,1), giving left points (0,2), (10,2) and right points (0,-2), (10,-2),
        // a flat-ended band.
        const Vec a = points[i == 0 ? 0 : i - 1];
        const Vec b = points[i + 1 < points.size() ? i + 1 : i];
        Vec d = b - a;
        // Keeps the division finite when both neighbours coincide; d is then zero and both sides
        // fall on the point itself.
        const float len = std::max(std::hypot(d.x, d.y), 1e-6f);
        d = d * (1.0f / len);
        const Vec n{-d.y, d.x};
        left.push_back(points[i] + n * h);
        right.push_back(points[i] - n * h);
    }
    std::vector<Vec> outline = left;
    // The right side is appended in reverse so that the outline runs round the band instead of
    // crossing itself.
    outline.insert(outline.end(), right.rbegin(), right.rend());
    contours_.push_back(outline);
    return *this;
}

Path Path::transformed(float scale, Vec offset) const {
    Path out;
    for (const auto& contour : contours_) {
        std::vector<Vec> points;
        // Scaling is about the origin and comes before the offset, so the offset is in the units
        // of the result.
        for (const Vec& p : contour) points.push_back(p * scale + offset);
        out.contours_.push_back(points);
    }
    return out;
}

// --- Masks ------------------------------------------------------------------------------------------

Mask rasterize(const Path& path, int width, int height) {
    std::vector<stbtt_vertex> vertices;
    for (const auto& contour : path.contours()) {
        // Fewer than three points enclose no area.
        if (contour.size() < 3) continue;
        // The index runs up to size() and wraps, so the last vertex repeats the first: a triangle
        // becomes one move and three lines. This closes each contour, which is why Path::close has
        // nothing to do.
        for (size_t i = 0; i <= contour.size(); ++i) {
            const Vec p = contour[i % contour.size()];
            stbtt_vertex v{};
            v.type = i == 0 ? STBTT_vmove : STBTT_vline;
            // Rounds to the nearest 1/16 pixel, so 10.3 becomes 165, or 10.3125. The clamp keeps
            // the value within 16 bits; points further out than 2000 pixels are pulled to that
            // limit rather than wrapping round.
            v.x = static_cast<stbtt_vertex_type>(std::lround(std::clamp(p.x * kFixed, -32000.0f, 32000.0f)));
            v.y = static_cast<stbtt_vertex_type>(std::lround(std::clamp(p.y * kFixed, -32000.0f, 32000.0f)));
            vertices.push_back(v);
        }
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height, 0);
    Mask mask(width, height);
    if (vertices.empty()) return mask;
    stbtt__bitmap bitmap{width, height, width, pixels.data()};
    // The 1/16 scale undoes kFixed, and the zero for invert keeps y growing downwards. Curves were
    // already flattened by Path, so only straight lines arrive here.
    stbtt_Rasterize(&bitmap, 0.35f, vertices.data(), static_cast<int>(vertices.size()),
                    1.0f / kFixed, 1.0f / kFixed, 0, 0, 0, 0, 0, nullptr);
    for (size_t i = 0; i < pixels.size(); ++i) mask.value[i] = pixels[i] / 255.0f;
    return mask;
}

namespace {

void box_pass(std::vector<float>& data, int width, int height, int radius, bool horizontal) {
    if (radius <= 0) return;
    const int length = horizontal ? width : height;
    const int lines = horizontal ? height : width;
    // The results need their own buffer: the sum later subtracts samples already passed, which
    // must still hold their old values.
    std::vector<float> line(length), out(length);
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i) {
            line[i] = horizontal ? data[static_cast<size_t>(l) * width + i]
                                 : data[static_cast<size_t>(i) * width + l];
        }
        float sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? line[i] : 0;
        for (int i = 0; i < length; ++i) {
            out[i] = sum / (2 * radius + 1);
            const int add = i + radius + 1, drop = i - radius;
            if (add < length) sum += line[add];
            if (drop >= 0) sum -= line[drop];
        }
        for (int i = 0; i < length; ++i) {
            (horizontal ? data[static_cast<size_t>(l) * width + i]
                        : data[static_cast<size_t>(i) * width + l]) = out[i];
        }
    }
}

}  // namespace

Mask blur(const Mask& mask, float radius) {
    Mask out = mask;
    // Radius 10 gives a box radius of 6, thirteen samples wide, and the three passes then spread
    // coverage up to 18 pixels. A radius below about 0.86 rounds to 0 and returns an unchanged
    // copy.
    const int box = std::max(0, static_cast<int>(std::lround(radius / 1.73f)));
    for (int pass = 0; pass < 3; ++pass) {
        box_pass(out.value, out.width, out.height, box, true);
        box_pass(out.value, out.width, out.height, box, false);
    }
    return out;
}

Mask grow(const Mask& mask, float radius) {
    Mask out = blur(mask, radius);
    // Blurred coverage from about 0.45 up becomes full. A long straight edge blurs to about one
    // half, so it ends up solid and the shape's border moves outwards.
    for (float& v : out.value) v = std::clamp(v * 2.2f, 0.0f, 1.0f);
    return out;
}

Mask subtract(const Mask& a, const Mask& b) {
    Mask out = a;
    // Scales by what b leaves uncovered: 0.8 with 0.5 taken away gives 0.4. Both masks must have
    // the same size, since b is read with a's indices; intersect and unite need this too.
    for (size_t i = 0; i < out.value.size(); ++i) out.value[i] *= 1 - b.value[i];
    return out;
}

Mask intersect(const Mask& a, const Mask& b) {
    Mask out = a;
    // A product, so two half-covered pixels give 0.25.
    for (size_t i = 0; i < out.value.size(); ++i) out.value[i] *= b.value[i];
    return out;
}

Mask unite(const Mask& a, const Mask& b) {
    Mask out = a;
    // The maximum rather than the sum, so overlapping shapes cannot exceed 1 and two half-covered
    // pixels stay at 0.5.
    for (size_t i = 0; i < out.value.size(); ++i) out.value[i] = std::max(a.value[i], b.value[i]);
    return out;
}

// --- Canvas -----------------------------------------------------------------------------------------

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, {0, 0, 0, 0}) {}

void Canvas::fill(const Mask& mask, const std::function<Colour(float, float)>& paint,
                  float opacity) {
    // The loop covers the canvas and reads the mask unchecked, so the mask must have the canvas's
    // dimensions.
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const float coverage = mask.at(x, y) * opacity;
            if (coverage <= 0) continue;
            // paint receives the pixel's centre and is called only where there is coverage.
            const Colour c = paint(x + 0.5f, y + 0.5f);
            const float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
            auto& p = pixels_[static_cast<size_t>(y) * width_ + x];
            // The straight colour is premultiplied here as it is blended. Red 1 at alpha 0.5 over
            // a stored 0.4 gives 0.5 + 0.2 = 0.7.
            p[0] = c.r * a + p[0] * (1 - a);
            p[1] = c.g * a + p[1] * (1 - a);
            p[2] = c.b * a + p[2] * (1 - a);
            p[3] = a + p[3] * (1 - a);
        }
    }
}

void Canvas::fill(const Mask& mask, Colour colour, float opacity) {
    fill(mask, [colour](float, float) { return colour; }, opacity);
}

std::vector<std::uint8_t> Canvas::rgba() const {
    std::vector<std::uint8_t> out(pixels_.size() * 4);
    for (size_t i = 0; i < pixels_.size(); ++i) {
        const auto& p = pixels_[i];
        const float a = std::clamp(p[3], 0.0f, 1.0f);
        for (int k = 0; k < 3; ++k) {
            // Undoes the premultiplication; a fully transparent pixel becomes black instead of
            // dividing by zero. A stored 0.25 at alpha 0.5 is 0.5, written as 128.
            const float straight = a > 0 ? p[k] / a : 0.0f;
            out[i * 4 + k] = static_cast<std::uint8_t>(std::lround(std::clamp(straight, 0.0f, 1.0f) * 255));
        }
        out[i * 4 + 3] = static_cast<std::uint8_t>(std::lround(a * 255));
    }
    return out;
}

Canvas Canvas::downsample(int factor) const {
    // Integer division: columns and rows left over at the right and bottom are dropped. factor
    // must be at least 1.
    Canvas out(width_ / factor, height_ / factor);
    const float n = static_cast<float>(factor * factor);
    for (int y = 0; y < out.height_; ++y) {
        for (int x = 0; x < out.width_; ++x) {
            std::array<float, 4> sum{0, 0, 0, 0};
            for (int dy = 0; dy < factor; ++dy) {
                for (int dx = 0; dx < factor; ++dx) {
                    const auto& p = pixels_[static_cast<size_t>(y * factor + dy) * width_ + x * factor + dx];
                    for (int k = 0; k < 4; ++k) sum[k] += p[k];
                }
            }
            // Averaging premultiplied values keeps clear pixels from darkening edges: one opaque
            // red pixel and three clear ones give red 0.25 at alpha 0.25, which rgba() turns back
            // into full red.
            for (int k = 0; k < 4; ++k) out.pixels_[static_cast<size_t>(y) * out.width_ + x][k] = sum[k] / n;
        }
    }
    return out;
}

std::vector<std::uint8_t> encode_png(const Canvas& canvas) {
    const std::vector<std::uint8_t> pixels = canvas.rgba();
    std::vector<std::uint8_t> png;
    // The encoder hands its output to this callback, which appends to the vector passed as
    // context. It captures nothing, so it converts to the plain function pointer stb expects.
    const auto sink = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    if (!stbi_write_png_to_func(sink, &png, canvas.width(), canvas.height(), 4, pixels.data(),
                                canvas.width() * 4)) {
        throw std::runtime_error("PNG encoding failed");
    }
    return png;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The bytes go to a neighbouring file that is renamed into place, so a write error caught
    // below throws before `path` is touched. The inner scope closes the stream before the rename.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + temporary + " to " + path);
    }
}

// --- Font -------------------------------------------------------------------------------------------

struct Font::Impl {
    // info keeps a pointer into these bytes, so they must not be changed or reallocated after
    // stbtt_InitFont.
    std::vector<unsigned char> data;
    stbtt_fontinfo info{};
};

Font::Font(const std::string& path) : impl_(new Impl) {
    std::ifstream in(path, std::ios::binary);
    impl_->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves data empty, so it ends in the same exception as an
    // invalid font.
    if (impl_->data.empty() ||
        !stbtt_InitFont(&impl_->info, impl_->data.data(),
                        stbtt_GetFontOffsetForIndex(impl_->data.data(), 0))) {
        // The destructor does not run when a constructor throws, so impl_ must be freed here.
        delete impl_;
        throw std::runtime_error("cannot read the font " + path);
    }
}

Font::~Font() {
    delete impl_;
}

float Font::cap_height(float pixel_height) const {
    int x0, y0, x1, y1;
    stbtt_GetCodepointBox(&impl_->info, 'H', &x0, &y0, &x1, &y1);
    // Font units grow upwards from the baseline, so the top of the box around H is the cap height
    // once scaled.
    return y1 * stbtt_ScaleForPixelHeight(&impl_->info, pixel_height);
}

Path Font::text_path(const std::string& text, float pixel_height, float tracking,
                     float* advance) const {
    const float scale = stbtt_ScaleForPixelHeight(&impl_->info, pixel_height);
    Path path;
    float pen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Each byte is taken as one code point, with no UTF-8 decoding. The cast keeps bytes above
        // 127 from turning negative.
        const int c = static_cast<unsigned char>(text[i]);
        stbtt_vertex* v = nullptr;
        const int n = stbtt_GetCodepointShape(&impl_->info, c, &v);
        // Moves the glyph to the pen position and flips y, since fonts count upwards and the
        // canvas downwards.
        const auto at = [&](float x, float y) { return Vec{pen + x * scale, -y * scale}; };
        for (int k = 0; k < n; ++k) {
            switch (v[k].type) {
            case STBTT_vmove: path.move_to(at(v[k].x, v[k].y)); break;
            case STBTT_vline: path.line_to(at(v[k].x, v[k].y)); break;
            case STBTT_vcurve: path.quad_to(at(v[k].cx, v[k].cy), at(v[k].x, v[k].y)); break;
            case STBTT_vcubic:
                path.cubic_to(at(v[k].cx, v[k].cy), at(v[k].cx1, v[k].cy1), at(v[k].x, v[k].y));
                break;
            default: break;
            }
        }
        stbtt_FreeShape(&impl_->info, v);
        int advance_width = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&impl_->info, c, &advance_width, &bearing);
        pen += advance_width * scale;
        // Kerning and tracking apply only between letters, so the reported advance has no trailing
        // gap: two letters with tracking 2 gain 2 pixels, not 4.
        if (i + 1 < text.size()) {
            pen += stbtt_GetCodepointKernAdvance(&impl_->info, c, static_cast<unsigned char>(text[i + 1])) * scale;
            pen += tracking;
        }
    }
    if (advance) *advance = pen;
    return path;
}

}  // namespace emw::art
