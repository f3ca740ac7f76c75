// Writing the channel index document.
#pragma once

#include <string>

#include "depot/channel_index.h"

namespace emw::depot_tool {

// The index as JSON text that parse_channel_index reads back to an equal record: members in
// ascending name order, two-space indentation and a final line feed. Entries always carry
// "build" and "critical"; "createdAt" is written when not empty and "notes" when a title or
// url is set. Throws Error when a text is not valid UTF-8.
std::string channel_index_to_json(const ChannelIndex& index);

}  // namespace emw::depot_tool
