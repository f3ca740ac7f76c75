// The channel index reader and the web-page test on hostile bytes. An accepted index has a valid
// channel name and entries whose manifests lie under "manifests/" with 64-digit digests; the
// signature check never accepts a document under a key that did not sign it.
#include <cstdint>
#include <string>

#include "depot/channel_index.h"
#include "depot/error.h"
#include "depot/manifest.h"
#include "fuzz_check.h"

using emw::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = emw::fuzz::as_text(data, size);
    (void)emw::looks_like_index(text);

    // No signature in the input can verify under the all-zero key (refused outright) or under a
    // fixed key with the input's own bytes as the signature text.
    emw::PublicKey key{};
    key[0] = 0x3b;
    key[31] = 0x6a;
    try {
        emw::verify_channel_index(text, text, key, "stable", std::nullopt);
        require(false, "a document signed with itself verified");
    } catch (const emw::Error&) {
    }

    emw::ChannelIndex index;
    try {
        index = emw::parse_channel_index(text);
    } catch (const emw::Error&) {
        return 0;
    }
    require(emw::is_valid_channel_name(index.channel), "the channel name obeys the rule");
    for (const auto& [package, platforms] : index.packages) {
        for (const auto& [platform, entry] : platforms) {
            require(entry.manifest.rfind("manifests/", 0) == 0, "manifests lie under manifests/");
            require(emw::is_sha256_hex(entry.sha256), "a manifest digest is 64 hex digits");
            require(index.find(package, platform) == &entry, "find returns the entry");
        }
    }
    require(index.notesUrl.empty() || index.notesUrl.rfind("https://", 0) == 0,
            "a notes address is https");
    return 0;
}
