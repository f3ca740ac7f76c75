// Writing the channel index.
#include "index_writer.h"

#include <gtest/gtest.h>

namespace emw::depot_tool {
namespace {

// An index with values that are easy to lose in writing: an empty and a filled build, both states
// of critical, and a size of 0. The updater is entered before the client, the reverse of the order
// expected in the text.
ChannelIndex sample_index() {
    ChannelIndex index;
    index.channel = "beta-2";
    // The largest 64-bit unsigned value, 2^64 - 1. Passing it through a double would round it, so
    // the sequence must be handled as an integer.
    index.sequence = 18446744073709551615ull;
    index.createdAt = "2024-05-01T10:00:00Z";
    // UTF-8 bytes outside ASCII, which must survive both writing and parsing.
    index.notesTitle = "Patch notes \xC3\xA9t\xC3\xA9";
    index.notesUrl = "https://emberwake.example/notes/7";
    index.packages["updater"]["windows-x64"] = {"0.3.1", "", "manifests/updater/w/0.3.1.json",
                                                std::string(64, 'a'), 1234, false};
    index.packages["client"]["linux-x64"] = {"1.2.0", "b7", "manifests/client/l/1.2.0-b7.json",
                                             std::string(64, '0'), 0, true};
    index.packages["client"]["windows-x64"] = {"1.2.0-rc.1", "", "manifests/c.json",
                                               std::string(64, 'f'), 99, false};
    index.packages["mod-tools"]["linux-x64"] = {"3", "x", "manifests/m/3.json",
                                                std::string(64, '1'), 7, false};
    return index;
}

TEST(IndexWriter, ReadsBackToAnEqualIndex) {
    const ChannelIndex index = sample_index();
    const ChannelIndex read = parse_channel_index(channel_index_to_json(index));
    // The sample never sets schema, so this is checked against the number itself.
    EXPECT_EQ(read.schema, 1);
    EXPECT_EQ(read.channel, index.channel);
    EXPECT_EQ(read.sequence, index.sequence);
    EXPECT_EQ(read.createdAt, index.createdAt);
    EXPECT_EQ(read.packages, index.packages);
    EXPECT_EQ(read.notesTitle, index.notesTitle);
    EXPECT_EQ(read.notesUrl, index.notesUrl);
}

TEST(IndexWriter, WritesMembersInAscendingOrder) {
    const std::string text = channel_index_to_json(sample_index());
    // Finds the first place where the quoted name is directly followed by a colon, so the same
    // word inside a value, such as a manifest path, does not match.
    auto at = [&](const std::string& member) {
        const auto position = text.find("\"" + member + "\":");
        EXPECT_NE(position, std::string::npos) << member;
        return position;
    };
    EXPECT_LT(at("channel"), at("createdAt"));
    EXPECT_LT(at("createdAt"), at("notes"));
    EXPECT_LT(at("notes"), at("packages"));
    EXPECT_LT(at("packages"), at("schema"));
    EXPECT_LT(at("schema"), at("sequence"));
    EXPECT_LT(at("title"), at("url"));
    EXPECT_LT(at("client"), at("mod-tools"));
    EXPECT_LT(at("mod-tools"), at("updater"));
    EXPECT_LT(at("linux-x64"), at("windows-x64"));
    // This is the client's entry, because client comes before mod-tools. The searches below start
    // here to skip earlier text.
    const auto entry = text.find("\"linux-x64\":");
    // Presence is checked first, since a missing name gives npos, the largest value, and could
    // satisfy a less-than comparison.
    for (const char* member : {"build", "critical", "manifest", "sha256", "size", "version"}) {
        EXPECT_NE(text.find(std::string("\"") + member + "\":", entry), std::string::npos);
    }
    EXPECT_LT(text.find("\"build\":", entry), text.find("\"critical\":", entry));
    EXPECT_LT(text.find("\"critical\":", entry), text.find("\"manifest\":", entry));
    EXPECT_LT(text.find("\"sha256\":", entry), text.find("\"size\":", entry));
    EXPECT_LT(text.find("\"size\":", entry), text.find("\"version\":", entry));
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '\n');
}

TEST(IndexWriter, LeavesOutEmptyNotesAndCreationTime) {
    ChannelIndex index;
    index.channel = "stable";
    index.sequence = 1;
    const std::string text = channel_index_to_json(index);
    // Matches the word anywhere, so an empty notes object would fail as well.
    EXPECT_EQ(text.find("notes"), std::string::npos);
    EXPECT_EQ(text.find("createdAt"), std::string::npos);
    // The shortened text must still parse, with the omitted members read as empty.
    const ChannelIndex read = parse_channel_index(text);
    EXPECT_TRUE(read.packages.empty());
    EXPECT_EQ(read.notesUrl, "");
}

}  // namespace
}  // namespace emw::depot_tool
