/*
 * Tests start-up of the file store. Each test gets a fresh temporary HOME from FilesTest, and
 * Store builds a Harness and runs init_files on it. init_files creates the sandbox folder, reads
 * path_grants.json or writes a first one through a .tmp file, and logs either the sandbox line
 * followed by "P1 files: ready" or a single "files init failed" error. A valid document is left
 * byte for byte until the next grant rewrites it in a fixed indented layout. An invalid one is
 * left untouched and no state is registered, so file commands answer with the missing-state error.
 */
#include <gtest/gtest.h>

#include "files_fixture.h"
#include "lib/run.h"

namespace brenik::files::testing {
namespace {

// The exact first-run document: two-space indent, a null sandbox_root, an empty grants array and
// no trailing newline.
const std::string kFirstRun = "{\n  \"version\": 1,\n  \"sandbox_root\": null,\n  \"grants\": []\n}";
// The reply every file command gives when init failed and the store registered no state.
const std::string kMissingState =
    "state not managed for field `state` on command `file_read`. You must call `.manage()` before using this command";

class InitFiles : public FilesTest {};

TEST_F(InitFiles, FirstRunCreatesFoldersAndTheFiveLineDocument) {
    log::Capture cap;
    Store s;
    EXPECT_TRUE(fs::is_directory(sandbox()));
    EXPECT_EQ(test::read_file(grants_json()), kFirstRun);
    // The document is written through path_grants.json.tmp, and a successful write leaves no temp
    // file behind.
    EXPECT_FALSE(fs::exists(data_dir() / "path_grants.json.tmp"));
    auto lines = cap.lines();
    std::vector<std::string> want = {"INFO brenik_app_lib::files: files: sandbox=" + text(sandbox()) + ", grants=0",
                                     "INFO brenik_app_lib: P1 files: ready"};
    // Exactly these two lines are logged, in this order: the sandbox line with the grant count,
    // then the ready line.
    EXPECT_EQ(lines, want);
    EXPECT_EQ(s.ok("files_sandbox_root"), Json(text(sandbox())));
    EXPECT_EQ(s.ok("files_list_grants"), Json::array());
}

TEST_F(InitFiles, SetupRecordsFilesBetweenVaultAndExecutor) {
    log::Capture cap;
    test::Harness h;
    ASSERT_TRUE(setup_app(h.app));
    auto lines = cap.lines();
    // at returns a line's index, or lines.size() when the line is absent, so the second check
    // below proves the files line was logged at all.
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(at("INFO brenik_app_lib: P1 files: ready"), at("INFO brenik_app_lib: P1 executor: ready"));
    EXPECT_LT(at("INFO brenik_app_lib: P1 files: ready"), static_cast<long>(lines.size()));
    EXPECT_TRUE(h.call("files_sandbox_root").ok);
}

TEST_F(InitFiles, ExistingDocumentIsReadAndNotRewritten) {
    // Version 7, an unrelated sandbox_root, an unknown top-level key and an extra "note" key
    // inside the grant are all accepted on read.
    const std::string doc = R"( {"version": 7, "sandbox_root": "/somewhere/else", "extra": [1, {"a": 2}],
      "grants": [{"path": "/opt/x", "scope": "both", "reason": "r", "granted_at": "2024-01-01T00:00:00+00:00",
                  "note": "dropped"}]} )";
    put(grants_json(), doc);
    log::Capture cap;
    Store s;
    EXPECT_TRUE(cap.contains("files: sandbox=" + text(sandbox()) + ", grants=1"));
    // Loading never rewrites an existing valid document.
    EXPECT_EQ(test::read_file(grants_json()), doc);
    // The listing carries only the four known grant fields, so "note" is gone.
    EXPECT_EQ(s.ok("files_list_grants"),
              Json::parse(R"([{"path":"/opt/x","scope":"both","reason":"r","granted_at":"2024-01-01T00:00:00+00:00"}])"));
    // The stored sandbox_root plays no part: the sandbox is the computed one.
    EXPECT_EQ(s.ok("files_sandbox_root"), Json(text(sandbox())));

    // The next save keeps version and sandbox_root and drops the unknown keys.
    mkdir(home.path() / "g");
    // The new grant is appended after the stored one, with scope read and an empty reason.
    s.grant(home.path() / "g", "read");
    std::string saved = test::read_file(grants_json());
    // granted_at is set when the grant is made, so the expected text reads it back from the
    // listing.
    auto granted_at = s.ok("files_list_grants")[1]["granted_at"].get<std::string>();
    EXPECT_EQ(saved, "{\n  \"version\": 7,\n  \"sandbox_root\": \"/somewhere/else\",\n  \"grants\": [\n    {\n"
                     "      \"path\": \"/opt/x\",\n      \"scope\": \"both\",\n      \"reason\": \"r\",\n"
                     "      \"granted_at\": \"2024-01-01T00:00:00+00:00\"\n    },\n    {\n      \"path\": \"" +
                         text(home.path() / "g") + "\",\n      \"scope\": \"read\",\n      \"reason\": \"\",\n"
                         "      \"granted_at\": \"" + granted_at + "\"\n    }\n  ]\n}");
}

TEST_F(InitFiles, MissingSandboxRootIsWrittenAsNullAtTheNextSave) {
    // A document without sandbox_root loads; the next save writes the key with a null value.
    put(grants_json(), R"({"version": 1, "grants": []})");
    Store s;
    mkdir(home.path() / "g");
    s.grant(home.path() / "g", "both");
    auto doc = Json::parse(test::read_file(grants_json()));
    EXPECT_TRUE(doc.contains("sandbox_root") && doc["sandbox_root"].is_null());
}

TEST_F(InitFiles, StaleTempFileIsOverwrittenByTheNextSave) {
    Store s;
    // A leftover 5000-byte temp file, longer than the new document, must not leak its tail into
    // the saved document, and is gone after the save.
    put(data_dir() / "path_grants.json.tmp", std::string(5000, 'z'));
    mkdir(home.path() / "g");
    s.grant(home.path() / "g", "write");
    EXPECT_FALSE(fs::exists(data_dir() / "path_grants.json.tmp"));
    EXPECT_EQ(Json::parse(test::read_file(grants_json()))["grants"][0]["scope"], "write");
}

// One malformed start-up case: the name gtest shows, the document to place, and the error expected
// after the "files init failed: " prefix.
struct BadStart {
    std::string name;
    std::string document;  // "$dir" puts a folder in the file's place
    std::string error;
};
// Makes gtest print the case by name instead of dumping its bytes.
void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }

class InitFilesFails : public FilesTest, public ::testing::WithParamInterface<BadStart> {};

TEST_P(InitFilesFails, LogsTheErrorAndRegistersNoState) {
    const auto& c = GetParam();
    // A folder at the grants path makes the read fail with the OS "Is a directory" error.
    if (c.document == "$dir") mkdir(grants_json());
    else put(grants_json(), c.document);
    log::Capture cap;
    Store s;
    // Exactly one line is logged: the error, and no ready line.
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"ERROR brenik_app_lib: P1 files init failed: " + c.error});
    EXPECT_EQ(s.err("file_read"), kMissingState);
    // A failed start-up leaves the bad document as it was.
    if (c.document != "$dir") EXPECT_EQ(test::read_file(grants_json()), c.document);
}

// Each error carries the parser's stop position; for short_array, the positional form needs 3
// elements, and "[1, null]" has 2, reported at column 9, its closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Documents, InitFilesFails,
    ::testing::Values(
        BadStart{"no_grants", "{\n  \"version\": 1\n}",
                 "format: parse path_grants.json: missing field `grants` at line 3 column 1"},
        BadStart{"unknown_scope",
                 R"({"version":1,"grants":[{"path":"/a","scope":"admin","reason":"","granted_at":""}]})",
                 "format: parse path_grants.json: unknown variant `admin`, expected one of `read`, `write`, `both` "
                 "at line 1 column 51"},
        BadStart{"empty_file", "", "format: parse path_grants.json: EOF while parsing a value at line 1 column 0"},
        BadStart{"no_version", R"({"grants":[]})", "format: parse path_grants.json: missing field `version` at line 1 column 13"},
        BadStart{"negative_version", R"({"version":-1,"grants":[]})",
                 "format: parse path_grants.json: invalid value: integer `-1`, expected u32 at line 1 column 13"},
        BadStart{"duplicate_key", R"({"version":1,"version":1,"grants":[]})",
                 "format: parse path_grants.json: duplicate field `version` at line 1 column 22"},
        BadStart{"trailing_text", R"({"version":1,"grants":[]} x)",
                 "format: parse path_grants.json: trailing characters at line 1 column 27"},
        BadStart{"grant_missing_field", R"({"version":1,"grants":[{"path":"/a","scope":"read","reason":""}]})",
                 "format: parse path_grants.json: missing field `granted_at` at line 1 column 63"},
        BadStart{"short_array", R"([1, null])",
                 "format: parse path_grants.json: invalid length 2, expected struct GrantsFile with 3 elements at line 1 column 9"},
        BadStart{"not_a_record", R"("x")",
                 "format: parse path_grants.json: invalid type: string \"x\", expected struct GrantsFile at line 1 column 3"},
        // The writer would turn the byte into U+FFFD on the next save, changing the granted path.
        BadStart{"invalid_utf8_path",
                 "{\"version\":1,\"grants\":[{\"path\":\"/a\xff\",\"scope\":\"read\",\"reason\":\"\",\"granted_at\":\"\"}]}",
                 "format: parse path_grants.json: invalid unicode code point at line 1 column 36"},
        BadStart{"folder_in_place", "$dir", "io: Is a directory (os error 21)"}),
    [](const auto& info) { return info.param.name; });

TEST_F(InitFiles, ArrayFormOfTheRecordsIsAccepted) {
    // The positional form is [version, sandbox_root, grants] with each grant as [path, scope,
    // reason, granted_at]; here version 3, a null root and one grant.
    put(grants_json(), R"([3, null, [["/a", "read", "why", "t"]]])");
    Store s;
    EXPECT_EQ(s.ok("files_list_grants"), Json::parse(R"([{"path":"/a","scope":"read","reason":"why","granted_at":"t"}])"));
}

TEST_F(InitFiles, SandboxThatCannotBeCreatedFailsWithTheOsError) {
    // A plain file named Documents blocks creating the sandbox, so init fails with "Not a
    // directory" before any grants file is written.
    put(home.path() / "Documents");  // a file where the folder must go
    log::Capture cap;
    Store s;
    EXPECT_TRUE(cap.contains("ERROR brenik_app_lib: P1 files init failed: io: Not a directory (os error 20)"));
    EXPECT_FALSE(fs::exists(grants_json()));
}

TEST_F(InitFiles, FirstDocumentGoesThroughTheTempFile) {
    // A folder where the temporary file must go makes the first write fail and leaves no grants file.
    mkdir(data_dir() / "path_grants.json.tmp");
    log::Capture cap;
    Store s;
    // The temp folder cannot be opened as a file, so the rename into place never happens.
    EXPECT_TRUE(cap.contains("ERROR brenik_app_lib: P1 files init failed: io: Is a directory (os error 21)"));
    EXPECT_FALSE(fs::exists(grants_json()));
}

}  // namespace
}  // namespace brenik::files::testing
