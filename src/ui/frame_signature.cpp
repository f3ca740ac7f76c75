/*
 * Folds one frame's ImGui draw data into a running 64-bit state: first the frame-wide values, then
 * each draw list's vertices, indices and commands in drawing order, so that the order of the data
 * counts as well as its content.
 */
#include "ui/frame_signature.h"

#include <cstring>

namespace emw::app {

namespace {

// Word-at-a-time mixing: a frame holds megabytes of vertices, so a byte-wise hash would cost
// more than it saves.
class Hasher {
public:
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            mix(word);
        }
        // The last 0 to 7 bytes are padded with zeros, and the size's low byte goes into the top
        // byte: on a little-endian machine the bytes 01 02 and 01 02 00 give different final
        // words. An empty buffer still mixes one word, and its pointer is not read through.
        std::uint64_t tail = 0;
        if (size > i) std::memcpy(&tail, bytes + i, size - i);
        mix(tail ^ (static_cast<std::uint64_t>(size) << 56));
    }

    template <typename T>
    void add_value(const T& value) {
        // Hashes the object's raw bytes, so T must have no padding.
        add(&value, sizeof value);
    }

    std::uint64_t value() const { return state_ ^ (state_ >> 31); }

private:
    void mix(std::uint64_t word) {
        state_ ^= word + 0x9E3779B97F4A7C15ull + (state_ << 6) + (state_ >> 2);
        state_ *= 0xFF51AFD7ED558CCDull;
    }

    std::uint64_t state_ = 0xCBF29CE484222325ull;
};

}  // namespace

std::uint64_t draw_data_signature(const ImDrawData& data) {
    Hasher hash;
    hash.add_value(data.Valid);
    hash.add_value(data.DisplayPos.x);
    hash.add_value(data.DisplayPos.y);
    hash.add_value(data.DisplaySize.x);
    hash.add_value(data.DisplaySize.y);
    hash.add_value(data.FramebufferScale.x);
    hash.add_value(data.FramebufferScale.y);
    hash.add_value(data.CmdListsCount);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        hash.add(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        hash.add(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& command : list.CmdBuffer) {
            hash.add_value(command.ClipRect);
            hash.add_value(command.TextureId);
            hash.add_value(command.VtxOffset);
            hash.add_value(command.IdxOffset);
            hash.add_value(command.ElemCount);
            // Only whether a callback is set counts, not its address.
            hash.add_value(command.UserCallback != nullptr);
        }
    }
    return hash.value();
}

}  // namespace emw::app
