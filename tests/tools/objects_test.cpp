// Compressing files into objects and checking objects.
#include "objects.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "depot/depot_location.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/sha256.h"
#include "support/temp_dir.h"
#include "tool_test_util.h"

namespace emw::depot_tool {
namespace {

namespace fs = std::filesystem;

// SetUp creates the depot folder because the temporary file lies directly in it. A single writer
// serves all the store calls on writer_ in a test, so state left over from one file would show up
// in the next.
class ObjectsTest : public ::testing::Test {
protected:
    fs::path depot() const { return dir_ / "depot"; }
    fs::path temporary() const { return dir_ / "depot" / "object.tmp"; }
    fs::path source(const std::string& name, const std::string& content) {
        test::write_text(dir_ / "src" / name, content);
        return dir_ / "src" / name;
    }
    void SetUp() override { fs::create_directories(depot()); }

    test::TempDir dir_;
    ObjectWriter writer_;
};

// Sizes around the buffer size, empty and incompressible content: each object is one zlib
// stream of the content, named by its SHA-256, with csize its exact size.
TEST_F(ObjectsTest, StoresTheZlibStreamOfTheContentUnderItsHash) {
    // The larger sizes are exactly 262144 bytes, one byte more, and 3145745 bytes, which is twelve
    // times 262144 plus 17. They cover a full buffer, a last piece of one byte and many rounds.
    const std::string contents[] = {"",
                                    "a",
                                    test::sample_bytes(256 * 1024, 1),
                                    test::sample_bytes(256 * 1024 + 1, 2),
                                    test::sample_bytes(3 * 1024 * 1024 + 17, 3)};
    int n = 0;
    for (const std::string& content : contents) {
        const fs::path file = source("f" + std::to_string(n++), content);
        const StoredObject object = writer_.store(file, depot(), temporary());
        EXPECT_EQ(object.sha256, sha256_hex(content));
        EXPECT_EQ(object.size, content.size());
        // The five contents differ, so none of them can find its object already in the depot.
        EXPECT_TRUE(object.added);
        const fs::path stored = depot() / object_path(object.sha256);
        EXPECT_EQ(fs::file_size(stored), object.csize);
        EXPECT_EQ(test::object_content(depot(), object.sha256), content);
        // The temporary file must be gone after success, so the next store can use the same path.
        EXPECT_FALSE(fs::exists(temporary()));

        // Checks the stored file on its own: the hash and both sizes are worked out from its bytes
        // and must agree with what store returned.
        const ObjectCheck check = check_object_file(stored);
        EXPECT_EQ(check.error, "");
        EXPECT_EQ(check.sha256, object.sha256);
        EXPECT_EQ(check.size, content.size());
        EXPECT_EQ(check.csize, object.csize);
    }
}

TEST_F(ObjectsTest, KeepsASoundExistingObjectAndReplacesADamagedOne) {
    const std::string content = test::sample_bytes(100000, 4);
    const fs::path file = source("f", content);
    const StoredObject first = writer_.store(file, depot(), temporary());
    const fs::path stored = depot() / object_path(first.sha256);

    const StoredObject again = writer_.store(file, depot(), temporary());
    EXPECT_FALSE(again.added);
    EXPECT_EQ(again.csize, first.csize);

    // A different but valid stream of the same content (another level) is kept as it is.
    const std::string other = test::read_text(stored);
    {
        ObjectWriter fast(1);
        // Without this removal the existing object would be kept and the level 1 stream never
        // written.
        fs::remove(stored);
        const StoredObject level1 = fast.store(file, depot(), temporary());
        // If both levels gave the same size, the csize check below could not tell which object was
        // measured.
        ASSERT_NE(level1.csize, first.csize);
        const StoredObject kept = writer_.store(file, depot(), temporary());
        EXPECT_FALSE(kept.added);
        EXPECT_EQ(kept.csize, level1.csize) << "csize is that of the object in the depot";
    }

    // Damages the level 1 stream in the middle, leaving its name and length as they were, so only
    // reading the content reveals it.
    test::flip_byte(stored, fs::file_size(stored) / 2);
    const StoredObject repaired = writer_.store(file, depot(), temporary());
    EXPECT_TRUE(repaired.added);
    EXPECT_EQ(test::object_content(depot(), repaired.sha256), content);
    // The replacement is compressed anew by writer_, so its bytes equal those of the very first
    // object and not those of the level 1 stream.
    EXPECT_EQ(test::read_text(stored), other);
}

// The error is thrown to the caller, and even then no temporary file may remain.
TEST_F(ObjectsTest, MissingSourceFailsAndLeavesNoTemporaryFile) {
    EXPECT_THROW(writer_.store(dir_ / "src" / "missing", depot(), temporary()), Error);
    EXPECT_FALSE(fs::exists(temporary()));
}

TEST(CheckObject, DescribesEachKindOfDamage) {
    const test::TempDir dir;
    const std::string content = test::sample_bytes(200000, 5);
    // compressBound gives the largest size the stream can need. compress2 then sets length to the
    // size really used, and the string is cut to it.
    uLongf length = compressBound(content.size());
    std::string stream(length, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                        reinterpret_cast<const Bytef*>(content.data()), content.size(), 6),
              Z_OK);
    stream.resize(length);

    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    std::string garbage = stream;
    // Bytes 0 and 1 are the zlib header and stay intact, so the damage has to be found in the
    // compressed data after it.
    garbage[2] = static_cast<char>(garbage[2] ^ 0x55);
    garbage[3] = static_cast<char>(garbage[3] ^ 0x55);
    // An empty file counts as truncated, not corrupt, because nothing in it is wrong yet. The
    // plain text fails at the header: its first byte, p, is 0x70, whose low four bits are 0
    // instead of the 8 that stands for deflate. Half a stream is valid as far as it goes, and one
    // byte after a complete stream is an error of its own.
    const Case cases[] = {
        {"sound", stream, ""},
        {"cut short", stream.substr(0, stream.size() / 2), "truncated compressed object"},
        {"empty", "", "truncated compressed object"},
        {"not zlib", "plain text, not a zlib stream", "corrupt compressed object"},
        {"damaged", garbage, "corrupt compressed object"},
        {"trailing data", stream + "x", "data after the end of the compressed stream"},
    };
    for (const Case& c : cases) {
        test::write_text(dir / "object", c.bytes);
        const ObjectCheck check = check_object_file(dir / "object");
        EXPECT_EQ(check.error, c.error) << c.name;
        // Hash and sizes are compared only for the sound stream; for the damaged ones just the
        // message is fixed.
        if (std::string(c.error).empty()) {
            EXPECT_EQ(check.sha256, sha256_hex(content));
            EXPECT_EQ(check.size, content.size());
            EXPECT_EQ(check.csize, stream.size());
        }
    }
    // A file that cannot be opened is reported through the same error field and not thrown, unlike
    // a missing source in store.
    EXPECT_EQ(check_object_file(dir / "missing").error,
              "Cannot open " + path_to_utf8(dir / "missing"));
}

}  // namespace
}  // namespace emw::depot_tool
