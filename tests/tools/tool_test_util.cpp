/*
 * Builds reproducible folders for publishing and reads the resulting depots back. The reader
 * starts at the signed index, follows each entry to its manifest and each manifest to its objects,
 * so whatever it returns has been checked against the level above. A separate path inflates a
 * single object with zlib directly and gives tests its plain content to compare. Mismatches are
 * recorded as test failures where they are found, so the helpers have to run inside a test.
 */
#include "tool_test_util.h"

#include <zlib.h>

#include <fstream>
#include <random>

#include "depot/depot_location.h"
#include "depot/file_util.h"
#include "depot/sha256.h"
#include "engine/inflate.h"
#include "support/temp_dir.h"

namespace emw::test {

namespace fs = std::filesystem;

void write_tree(const fs::path& folder, const std::map<std::string, std::string>& files) {
    // Files already in the folder but not in the map stay there, so a second call adds to the
    // build or overwrites parts of it.
    for (const auto& [path, content] : files) write_text(folder / path_from_utf8(path), content);
}

std::string sample_bytes(std::size_t size, unsigned seed) {
    // The standard fixes this generator's output for a given seed. Plain modulo is used on it, as
    // the library's distributions may differ between implementations and would change the bytes.
    std::mt19937 random(seed);
    static const char* const kWords[] = {"ember", "wake", "depot ", "object\n", "manifest", "0123"};
    std::string out;
    // A step adds at most 8 bytes and starts below size, so the text passes size by no more than 7
    // and never outgrows the reserve.
    out.reserve(size + 16);
    while (out.size() < size) {
        if (random() % 4 == 0) {
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(random() & 0xFF));
        } else {
            out += kWords[random() % 6];
        }
    }
    out.resize(size);
    return out;
}

std::vector<std::string> list_files(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code ec;
    // A missing folder counts as empty; the directory iterator would throw for it.
    if (!fs::exists(root, ec)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.push_back(path_to_utf8(fs::path(entry.path().lexically_relative(root).generic_string())));
        }
    }
    return files;
}

std::size_t count_objects(const fs::path& depot) { return list_files(depot / "objects").size(); }

ReadBack read_back(const fs::path& depot, const std::string& channel, const PublicKey& key) {
    ReadBack result;
    const std::string body = read_file_text(depot / index_path(channel));
    const std::string signature = read_file_text(depot / signature_path(channel));
    // Comes before any entry is used, so the loops below only follow paths from an index checked
    // against key and channel.
    result.index = verify_channel_index(body, signature, key, channel, std::nullopt);
    const TempDir scratch;
    for (const auto& [package, platforms] : result.index.packages) {
        for (const auto& [platform, entry] : platforms) {
            const std::string bytes = read_file_text(depot / entry.manifest);
            const Manifest manifest = bind_manifest(bytes, entry, package, platform);
            for (const FileEntry& file : manifest.files) {
                const fs::path object = depot / object_path(file.sha256);
                EXPECT_EQ(fs::file_size(object), file.csize) << file.path;
                // Each object is inflated to the same scratch path; only the returned digest and
                // size are used.
                const InflateResult inflated =
                    inflate_and_hash(object, scratch / "inflated", file.size);
                EXPECT_EQ(inflated.sha256, file.sha256) << file.path;
                EXPECT_EQ(inflated.size, file.size) << file.path;
            }
            result.manifests[package + "/" + platform] = manifest;
        }
    }
    return result;
}

std::string object_content(const fs::path& depot, const std::string& sha256) {
    const std::string compressed = read_file_text(depot / object_path(sha256));
    z_stream stream{};
    EXPECT_EQ(inflateInit(&stream), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[65536];
    int status = Z_OK;
    // inflate returns Z_OK while it makes progress. A truncated object ends the loop with
    // Z_BUF_ERROR and a damaged one with Z_DATA_ERROR; either fails the check for Z_STREAM_END
    // below.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

void flip_byte(const fs::path& path, std::size_t offset) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file) << path;
    file.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    file.read(&byte, 1);
    byte = static_cast<char>(byte ^ 0x01);
    // Reading moved the position on by one, so it has to be set back. A file stream also needs a
    // seek between a read and a write.
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(&byte, 1);
    // Also catches an offset past the end: the read fails there, and the write after it cannot
    // succeed.
    ASSERT_TRUE(file) << path;
}

}  // namespace emw::test
