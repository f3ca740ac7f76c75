// The signed channel index: its reader, and the checks that turn fetched bytes into a trusted
// ChannelIndex (web-page test, signature, channel match, rollback rule).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "depot/keys.h"

namespace emw {

struct IndexEntry {
    std::string version;
    std::string build;
    std::string manifest;  // depot-relative, begins with "manifests/"
    std::string sha256;    // of the manifest file's exact bytes
    std::uint64_t size = 0;  // of the manifest file; 0 = not stated
    bool critical = false;

    bool operator==(const IndexEntry&) const = default;
};

struct ChannelIndex {
    std::int32_t schema = 1;
    std::string channel;
    std::uint64_t sequence = 0;
    std::string createdAt;
    // package name -> platform id -> entry (byte-wise key order)
    std::map<std::string, std::map<std::string, IndexEntry>> packages;
    std::string notesTitle;
    std::string notesUrl;  // kept only when it begins with "https://"

    // Exact-match lookup; null when the index has no such entry.
    const IndexEntry* find(std::string_view package, std::string_view platform) const;
};

// "channels/<channel>.json" and that + ".sig".
std::string index_path(std::string_view channel);
std::string signature_path(std::string_view channel);

// Reads and validates the document. Throws Error with the reader's messages.
ChannelIndex parse_channel_index(std::string_view text);

// The web-page test: the first byte that is not space, tab, CR or LF exists and is '{'.
bool looks_like_index(std::string_view body);

// Signature over the exact body, parse, channel match and rollback rule (accepted_sequence is
// empty when no sequence was accepted for this channel). Throws Error with the fixed texts.
ChannelIndex verify_channel_index(std::string_view body, std::string_view signature_text,
                                  const PublicKey& key, std::string_view channel,
                                  std::optional<std::uint64_t> accepted_sequence);

}  // namespace emw
