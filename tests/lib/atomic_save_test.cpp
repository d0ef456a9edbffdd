/*
 * Checks save_json_atomically and temp_save_path. A document is written in a two-space pretty form
 * to a temp file beside the target, and that file is then renamed over the target. The tests pin
 * the temp file's name, the exact bytes written, and that a stale temp file is overwritten and
 * gone after success. They also pin what each failure leaves behind: a failed rename keeps the
 * full temp file, and a failed temp write leaves the old target as it was.
 */
#include "lib/atomic_save.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace brenik {
namespace {

using test::read_file;
namespace fs = std::filesystem;

// The temp name is the target with its last extension replaced by ".json.tmp", so "data.txt" gives
// "data.json.tmp" and "archive.tar.gz" gives "archive.tar.json.tmp". A name with no extension,
// including a leading-dot name like ".hidden", gets ".json.tmp" appended.
TEST(AtomicSave, TempPathReplacesTheExtension) {
    struct Case {
        const char* target;
        const char* temp;
    } cases[] = {
        {"/a/vault.json", "/a/vault.json.tmp"},
        {"/a/path_grants.json", "/a/path_grants.json.tmp"},
        {"/a/data.txt", "/a/data.json.tmp"},
        {"/a/archive.tar.gz", "/a/archive.tar.json.tmp"},
        {"/a/noext", "/a/noext.json.tmp"},
        {"/a/.hidden", "/a/.hidden.json.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(temp_save_path(c.target), fs::path(c.temp)) << c.target;
}

TEST(AtomicSave, VersionOnlyDocumentIsWrittenInThePrettyForm) {
    test::TempDir dir;
    OJson doc = OJson::object();
    write_version_field(doc, 1);
    ASSERT_TRUE(save_json_atomically(doc, dir.path() / "v.json"));
    // The file ends at the closing brace, with no trailing newline.
    EXPECT_EQ(read_file(dir.path() / "v.json"), "{\n  \"version\": 1\n}");
}

TEST(AtomicSave, PrettyFormOfNestedAndEmptyValues) {
    test::TempDir dir;
    OJson doc = OJson::object();
    write_version_field(doc, 0);
    doc["empty_map"] = OJson::object();
    doc["empty_list"] = OJson::array();
    doc["list"] = OJson::array({"é", 2});
    ASSERT_TRUE(save_json_atomically(doc, dir.path() / "v.json"));
    // Keys keep insertion order, with version first. Empty containers stay on one line as {} and
    // []. Non-ASCII text is written as raw UTF-8 rather than as an escape.
    EXPECT_EQ(read_file(dir.path() / "v.json"),
              "{\n  \"version\": 0,\n  \"empty_map\": {},\n  \"empty_list\": [],\n  \"list\": [\n    \"é\",\n    2\n  ]\n}");
}

TEST(AtomicSave, ReplacesTheTargetAndOverwritesAStaleTempFile) {
    test::TempDir dir;
    auto target = dir.path() / "vault.json";
    test::write_file(target, "old");
    // The 10000-byte leftover must be replaced whole; if it were only partly overwritten, its tail
    // would follow the short document into the renamed target.
    test::write_file(dir.path() / "vault.json.tmp", std::string(10000, 'x'));
    OJson doc = OJson::object();
    write_version_field(doc, 2);
    ASSERT_TRUE(save_json_atomically(doc, target));
    EXPECT_EQ(read_file(target), "{\n  \"version\": 2\n}");
    EXPECT_FALSE(fs::exists(dir.path() / "vault.json.tmp"));
}

TEST(AtomicSave, RenameFailureKeepsTheTempFile) {
    test::TempDir dir;
    auto target = dir.path() / "vault.json";
    fs::create_directory(target);
    fs::create_directory(target / "child");  // a non-empty folder cannot be replaced by a file
    OJson doc = OJson::object();
    write_version_field(doc, 1);
    auto r = save_json_atomically(doc, target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SaveError::Kind::Io);
    EXPECT_EQ(r.error().message, "Is a directory (os error 21)");
    // The rename failed only after the temp file was fully written, so it still holds the complete
    // document.
    EXPECT_EQ(read_file(dir.path() / "vault.json.tmp"), "{\n  \"version\": 1\n}");
}

TEST(AtomicSave, MissingFolderFailsWithoutCreatingAnything) {
    test::TempDir dir;
    OJson doc = OJson::object();
    auto r = save_json_atomically(doc, dir.path() / "gone" / "vault.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
    // The save does not create missing parent folders.
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

TEST(AtomicSave, FolderWhereTheTempFileGoesFailsTheWrite) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "vault.json.tmp");
    test::write_file(dir.path() / "vault.json", "old");
    auto r = save_json_atomically(OJson::object(), dir.path() / "vault.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Is a directory (os error 21)");
    // Writing the temp file fails before any rename, so the target keeps its old contents.
    EXPECT_EQ(read_file(dir.path() / "vault.json"), "old");
}

}  // namespace
}  // namespace brenik
