// The install state reader on hostile bytes (the state file is on the user's disk, where anything
// may have changed it). An accepted state must write out and read back equal.
#include <cstdint>
#include <string>

#include "depot/error.h"
#include "depot/install_state.h"
#include "depot/manifest.h"
#include "fuzz_check.h"

using emw::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    emw::InstallState state;
    try {
        state = emw::parse_install_state(emw::fuzz::as_text(data, size));
    } catch (const emw::Error&) {
        return 0;
    }
    require(emw::is_valid_channel_name(state.channel), "the channel obeys the rule");
    std::string text;
    try {
        text = emw::install_state_text(state);
    } catch (const emw::Error&) {
        return 0;  // text that is not UTF-8 is refused on writing, with its own message
    }
    require(emw::parse_install_state(text) == state, "a written state reads back equal");
    return 0;
}
