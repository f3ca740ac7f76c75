// A fingerprint of a frame's draw data, so that a frame that draws exactly what the screen
// already shows is neither rendered nor presented. Interface thread; reads only.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace emw::app {

// A 64-bit hash of everything that decides the picture: the display size and framebuffer
// scale, and every draw list's vertices, indices and commands (clip rectangle, texture, element
// count and offsets). Equal pictures give equal values; a change anywhere gives a different one
// (up to hash collisions).
std::uint64_t draw_data_signature(const ImDrawData& data);

}  // namespace emw::app
