/*
 * Turns a channel index into indented JSON text ending in a newline, nesting packages by name and
 * then by platform, and leaving out optional parts that are empty.
 */
#include "index_writer.h"

#include <nlohmann/json.hpp>

#include "depot/error.h"

namespace emw::depot_tool {

std::string channel_index_to_json(const ChannelIndex& index) {
    // nlohmann::json keeps object members in a std::map, which orders names byte by byte.
    nlohmann::json root = nlohmann::json::object();
    root["schema"] = index.schema;
    root["channel"] = index.channel;
    root["sequence"] = index.sequence;
    if (!index.createdAt.empty()) root["createdAt"] = index.createdAt;
    nlohmann::json packages = nlohmann::json::object();
    for (const auto& [package, platforms] : index.packages) {
        nlohmann::json by_platform = nlohmann::json::object();
        for (const auto& [platform, entry] : platforms) {
            by_platform[platform] = {
                {"version", entry.version}, {"build", entry.build},
                {"manifest", entry.manifest}, {"sha256", entry.sha256},
                {"size", entry.size},         {"critical", entry.critical},
            };
        }
        packages[package] = std::move(by_platform);
    }
    root["packages"] = std::move(packages);
    // One non-empty field is enough to write both, so a title without an address gives "url": "".
    // With neither, the member is absent.
    if (!index.notesTitle.empty() || !index.notesUrl.empty()) {
        root["notes"] = {{"title", index.notesTitle}, {"url", index.notesUrl}};
    }
    // dump throws when a string is not valid UTF-8. It is rethrown as Error so that callers don't
    // have to know the JSON library.
    try {
        return root.dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
        throw Error(std::string("Cannot write the channel index: ") + e.what());
    }
}

}  // namespace emw::depot_tool
