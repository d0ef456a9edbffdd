/*
 * Tests the file commands through the FilesTest fixture's Store, which calls a command by name and
 * returns its value or error text. Relative paths resolve inside the sandbox, which is
 * `~/Documents/Brenik`. Paths outside it need a grant, and hard-denied places under home are
 * refused or left out of listings. Grants are stored canonically in a JSON file in the data
 * directory. A save that fails leaves both the in-memory list and the file unchanged, and an
 * unreadable file leaves every command without state.
 */
#include <gtest/gtest.h>

#include "files_fixture.h"

namespace brenik::files::testing {
namespace {

// Uses the FilesTest fixture unchanged.
class FileCommands : public FilesTest {};

// Collects each listing entry's `name` in listed order.
std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["name"].get<std::string>());
    return out;
}

TEST_F(FileCommands, ReadDecodesUtf8Strictly) {
    Store s;
    // A sequence cut off at the end of the input is reported as incomplete. One broken by a
    // following byte is reported as invalid, with the length of the valid prefix. Both errors give
    // the byte index where the sequence starts.
    struct Case {
        std::string bytes;
        std::string result;  // the text, or "!" + the error
    } cases[] = {
        {"", ""},
        {"h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
        {"\xFF\x41", "!format: utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\xE2\x82", "!format: utf8: incomplete utf-8 byte sequence from index 2"},
        {"\xE2\x82\x41", "!format: utf8: invalid utf-8 sequence of 2 bytes from index 0"},
        {"x\xF0\x9F\x98", "!format: utf8: incomplete utf-8 byte sequence from index 1"},
        {"\xF0\x9F\x98\x41", "!format: utf8: invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xED\xA0\x80", "!format: utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC0\x80", "!format: utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"ok\x80", "!format: utf8: invalid utf-8 sequence of 1 bytes from index 2"},
    };
    // Every case rewrites the same file `f`.
    for (const auto& c : cases) {
        test::write_file(sandbox() / "f", c.bytes);
        auto r = s.call("file_read", {{"path", "f"}});
        if (c.result.starts_with("!")) EXPECT_EQ(r.value, Json(c.result.substr(1)));
        else EXPECT_EQ(r.value, Json(c.result));
        // `ok` is true exactly when text is expected.
        EXPECT_EQ(r.ok, !c.result.starts_with("!"));
    }
    mkdir(sandbox() / "dir");
    EXPECT_EQ(s.err("file_read", {{"path", "dir"}}), "io: Is a directory (os error 21)");
}

// Each byte comes back as a number from 0 to 255, including zero and newline bytes. An empty file
// gives an empty array.
TEST_F(FileCommands, ReadBytesGivesOneNumberPerByte) {
    Store s;
    test::write_file(sandbox() / "b", std::string("\xFF\x41\x00\x0A", 4));
    EXPECT_EQ(s.ok("file_read_bytes", {{"path", "b"}}), Json::parse("[255,65,0,10]"));
    test::write_file(sandbox() / "e", "");
    EXPECT_EQ(s.ok("file_read_bytes", {{"path", "e"}}), Json::array());
    EXPECT_EQ(s.err("file_read_bytes", {{"path", "nope"}}), "io: No such file or directory (os error 2)");
}

// The second write is shorter, and reading back only `é` shows that a write replaces the whole
// content.
TEST_F(FileCommands, WriteCreatesAndReplaces) {
    Store s;
    EXPECT_TRUE(s.ok("file_write", {{"path", "w.txt"}, {"content", "long content"}}).is_null());
    EXPECT_TRUE(s.ok("file_write", {{"path", "w.txt"}, {"content", "é"}}).is_null());
    EXPECT_EQ(test::read_file(sandbox() / "w.txt"), "é");
    // A write never creates folders: a missing parent is an error naming that parent.
    EXPECT_EQ(s.err("file_write", {{"path", "no/w.txt"}, {"content", ""}}),
              "invalid path: parent does not exist: " + text(sandbox() / "no"));
    mkdir(sandbox() / "d");
    EXPECT_EQ(s.err("file_write", {{"path", "d"}, {"content", ""}}), "io: Is a directory (os error 21)");
    EXPECT_EQ(s.err("file_write", {{"path", "w.txt"}}),
              "invalid args `content` for command `file_write`: command file_write missing required key content");
}

// Missing paths give false even when nested or empty. Paths under `~/.ssh`, paths outside without
// a grant, and `..` components give errors instead.
TEST_F(FileCommands, Exists) {
    Store s;
    put(sandbox() / "here.txt");
    mkdir(home.path() / ".ssh");
    put(home.path() / "outside.txt");
    struct Case {
        std::string path;
        Json result;  // true/false, or the error text
    } cases[] = {
        {"here.txt", true},
        {"missing.txt", false},
        {"no/such/chain", false},
        {"", false},
        {"~/.ssh", kHardDenied},
        {"~/.ssh/missing", kHardDenied},
        {"~/.ssh/deeper/missing", false},
        {"~/outside.txt", "path not allowed: " + text(home.path() / "outside.txt") + " not in sandbox and no grant"},
        {"a/../here.txt", kTraversal},
    };
    for (const auto& c : cases) {
        auto r = s.call("file_exists", {{"path", c.path}});
        EXPECT_EQ(r.value, c.result) << c.path;
        // `ok` is true only for boolean results.
        EXPECT_EQ(r.ok, c.result.is_boolean()) << c.path;
    }
}

// Delete removes files and empty folders. A folder with contents is refused and left intact.
TEST_F(FileCommands, Delete) {
    Store s;
    put(sandbox() / "full/f");
    mkdir(sandbox() / "empty");
    put(sandbox() / "f.txt");
    EXPECT_EQ(s.err("file_delete", {{"path", "full"}}), "io: Directory not empty (os error 39)");
    EXPECT_TRUE(fs::exists(sandbox() / "full/f"));
    EXPECT_TRUE(s.ok("file_delete", {{"path", "empty"}}).is_null());
    EXPECT_TRUE(s.ok("file_delete", {{"path", "f.txt"}}).is_null());
    EXPECT_FALSE(fs::exists(sandbox() / "empty"));
    EXPECT_FALSE(fs::exists(sandbox() / "f.txt"));
    // Deleting something that no longer exists is an io error.
    EXPECT_EQ(s.err("file_delete", {{"path", "f.txt"}}), "io: No such file or directory (os error 2)");
}

// Folders come first, then files, each group in byte order. So `B` sorts before `a`, and `ab.c`
// before `abc` because `.` is below `c`.
TEST_F(FileCommands, ListPutsFoldersFirstInByteOrder) {
    Store s;
    for (auto d : {"a", "B", "ab"}) mkdir(sandbox() / d);
    for (auto f : {"b.txt", "Z.txt", "a.txt", "abc", "ab.c"}) put(sandbox() / f, "12345");
    put(sandbox() / "a/inner.txt");
    auto list = s.ok("file_list", {{"path", "~/Documents/Brenik"}});
    EXPECT_EQ(names(list), (std::vector<std::string>{"B", "a", "ab", "Z.txt", "a.txt", "ab.c", "abc", "b.txt"}));
    // Index 3 is the first file, after the three folders.
    const auto& file = list[3];
    EXPECT_EQ(file["path"], text(sandbox() / "Z.txt"));
    EXPECT_EQ(file["is_dir"], false);
    EXPECT_EQ(file["size"], 5);
    EXPECT_EQ(file["readable"], true);
    EXPECT_EQ(file["writable"], true);
    // Modification times carry a `+00:00` offset.
    EXPECT_TRUE(file["modified"].get<std::string>().ends_with("+00:00"));
    // Folders report size 0.
    EXPECT_EQ(list[0]["size"], 0);
    // Keys in their declared order.
    std::string reply = s.raw("file_list", {{"path", "a"}});
    // The whole raw reply is compared, which fixes the key order: name, path, is_dir, size,
    // modified, readable, writable.
    EXPECT_EQ(reply, "[{\"name\":\"inner.txt\",\"path\":" + Json(text(sandbox() / "a/inner.txt")).dump() +
                         ",\"is_dir\":false,\"size\":1,\"modified\":" +
                         Json(s.ok("file_stat", {{"path", "a/inner.txt"}})["modified"]).dump() +
                         ",\"readable\":true,\"writable\":true}]");
}

// Listing a file or a missing path gives an empty array. Only a missing parent is an error, and a
// null `recursive` acts like one left out.
TEST_F(FileCommands, ListOfFilesMissingPathsAndNothing) {
    Store s;
    put(sandbox() / "f.txt");
    EXPECT_EQ(s.ok("file_list", {{"path", "f.txt"}}), Json::array());
    EXPECT_EQ(s.ok("file_list", {{"path", "missing"}}), Json::array());
    EXPECT_EQ(s.err("file_list", {{"path", "no/such"}}), "invalid path: parent does not exist: " + text(sandbox() / "no"));
    EXPECT_EQ(s.ok("file_list", {{"path", "f.txt"}, {"recursive", nullptr}}), Json::array());
}

// A recursive listing is one list sorted by name across all levels, with folders not put first. A
// symlink to a folder outside is listed but not followed: `deep` never appears.
TEST_F(FileCommands, RecursiveListingIsOneFlatListByName) {
    Store s;
    put(sandbox() / "a/x.txt");
    put(sandbox() / "b/x.txt");
    put(sandbox() / "b/c/y.txt");
    mkdir(home.path() / "elsewhere/deep");
    fs::create_symlink(home.path() / "elsewhere", sandbox() / "link");
    auto list = s.ok("file_list", {{"path", "."}, {"recursive", true}});
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "c", "link", "x.txt", "x.txt", "y.txt"}));
    // The two `x.txt` entries have no fixed order between them, so their paths are compared as a
    // set.
    std::set<std::string> xs = {list[4]["path"], list[5]["path"]};
    EXPECT_EQ(xs, (std::set<std::string>{text(sandbox() / "a/x.txt"), text(sandbox() / "b/x.txt")}));
    const auto& link = list[3];
    EXPECT_EQ(link["is_dir"], false);
    EXPECT_EQ(link["size"], 0);
    EXPECT_EQ(link["path"], text(sandbox() / "link"));
    // Without `recursive`, only the direct contents.
    EXPECT_EQ(names(s.ok("file_list", {{"path", "."}, {"recursive", false}})),
              (std::vector<std::string>{"a", "b", "link"}));
}

// Of 52 nested folders only 50 are listed: `d1` to `d50` appear, while `d51` and `d52` do not.
TEST_F(FileCommands, RecursiveListingStopsAtFiftyLevels) {
    Store s;
    fs::path p = sandbox();
    for (int level = 1; level <= 52; ++level) p /= "d" + std::to_string(level);
    mkdir(p);
    auto list = s.ok("file_list", {{"path", "."}, {"recursive", true}});
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.back()["name"], "d9");  // byte order: d1, d10, …, d50, d6, …, d9
    bool has50 = false, has51 = false;
    for (const auto& e : list) has50 |= e["name"] == "d50", has51 |= e["name"] == "d51";
    EXPECT_TRUE(has50);
    EXPECT_FALSE(has51);
}

TEST_F(FileCommands, HomeListingHidesTheDenyList) {
    for (auto d : {".ssh", ".aws", ".gnupg", "Library/Keychains", ".docker", "Projects"}) mkdir(home.path() / d);
    put(home.path() / ".ssh/id_rsa");
    put(home.path() / ".docker/config.json");
    put(home.path() / ".docker/other.json");
    put(home.path() / "Library/Keychains/login.keychain-db");
    put(home.path() / "Projects/p.txt");
    Store s;
    put(sandbox() / "s.txt");
    // With only a read grant, no entry of the home listing is writable.
    s.grant(home.path(), "read");

    auto flat = s.ok("file_list", {{"path", "~"}});
    for (const auto& e : flat) {
        EXPECT_NE(e["name"], ".ssh");
        EXPECT_NE(e["name"], ".aws");
        EXPECT_NE(e["name"], ".gnupg");
        EXPECT_EQ(e["writable"], false) << e["path"];
    }
    auto deep = s.ok("file_list", {{"path", "~"}, {"recursive", true}});
    std::set<std::string> paths;
    for (const auto& e : deep) {
        std::string p = e["path"];
        paths.insert(p);
        // The deny list is applied at every depth of the recursive listing.
        EXPECT_FALSE(is_hard_denied(p)) << p;
        bool in_sandbox = p.starts_with(text(sandbox()) + "/") || p == text(sandbox());
        // Inside the home grant, writable is true only for the sandbox and its contents.
        EXPECT_EQ(e["writable"], in_sandbox) << p;
    }
    // Denial is per entry: `.docker/other.json` is listed while `config.json` is hidden, and
    // `Library` is listed without `Keychains`.
    EXPECT_TRUE(paths.contains(text(home.path() / ".docker/other.json")));
    EXPECT_TRUE(paths.contains(text(home.path() / "Library")));
    EXPECT_TRUE(paths.contains(text(sandbox() / "s.txt")));
    EXPECT_FALSE(paths.contains(text(home.path() / ".docker/config.json")));
    EXPECT_FALSE(paths.contains(text(home.path() / "Library/Keychains")));
}

TEST_F(FileCommands, Stat) {
    Store s;
    mkdir(sandbox() / "d");
    put(sandbox() / "f.txt", "abc");
    fs::create_symlink(sandbox() / "f.txt", sandbox() / "l");
    auto d = s.ok("file_stat", {{"path", "d"}});
    EXPECT_EQ(d["is_dir"], true);
    EXPECT_EQ(d["size"], 0);
    EXPECT_EQ(d["name"], "d");
    auto l = s.ok("file_stat", {{"path", "l"}});
    // Stat follows a symlink and reports the target's path, name and size.
    EXPECT_EQ(l["path"], text(sandbox() / "f.txt"));
    EXPECT_EQ(l["name"], "f.txt");
    EXPECT_EQ(l["size"], 3);
    EXPECT_EQ(s.err("file_stat", {{"path", "gone"}}), "io: No such file or directory (os error 2)");
    s.grant("/", "read");
    auto root = s.ok("file_stat", {{"path", "/"}});
    // The root's name is empty, and a read grant leaves it not writable.
    EXPECT_EQ(root["name"], "");
    EXPECT_EQ(root["path"], "/");
    EXPECT_EQ(root["writable"], false);
}

TEST_F(FileCommands, GrantErrorsAndReplacement) {
    log::Capture cap;
    Store s;
    EXPECT_EQ(s.err("files_grant_path", {{"path", "/no/such"}, {"scope", "read"}}),
              "invalid path: path does not exist: /no/such");
    // The error shows the path as given, with `~` left unexpanded.
    EXPECT_EQ(s.err("files_grant_path", {{"path", "~/x"}, {"scope", "read"}}), "invalid path: path does not exist: ~/x");
    mkdir(home.path() / ".aws");
    // A hard-denied path cannot be granted, even by naming it in full.
    EXPECT_EQ(s.err("files_grant_path", {{"path", text(home.path() / ".aws")}, {"scope", "read"}}), kHardDenied);
    EXPECT_EQ(s.err("files_grant_path", {{"path", "/tmp"}, {"scope", "admin"}}),
              "invalid args `scope` for command `files_grant_path`: unknown variant `admin`, expected one of `read`, "
              "`write`, `both`");
    EXPECT_EQ(s.err("files_grant_path", {{"path", "/tmp"}}),
              "invalid args `scope` for command `files_grant_path`: command files_grant_path missing required key scope");

    auto a = home.path() / "a", b = home.path() / "b";
    mkdir(a);
    mkdir(b);
    s.grant(a, "read");
    s.ok("files_grant_path", {{"path", text(b)}, {"scope", "both"}, {"reason", "why"}});
    // Granting `a` again replaces its entry instead of adding one. Two grants remain, `a` now
    // comes after `b` with the new scope, and the reason it was not given is stored as empty.
    s.grant(a, "write");
    auto grants = s.ok("files_list_grants");
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0]["path"], text(b));
    EXPECT_EQ(grants[0]["reason"], "why");
    EXPECT_EQ(grants[1]["path"], text(a));
    EXPECT_EQ(grants[1]["scope"], "write");
    EXPECT_EQ(grants[1]["reason"], "");
    EXPECT_TRUE(cap.contains("INFO brenik_app_lib::files: files: granted Write access to " + text(a)));
    EXPECT_TRUE(cap.contains("INFO brenik_app_lib::files: files: granted Both access to " + text(b)));
    // The saved file holds the same two grants.
    EXPECT_EQ(Json::parse(test::read_file(grants_json()))["grants"].size(), 2u);
    // The raw reply fixes the key order: path, scope, reason, granted_at.
    EXPECT_TRUE(s.raw("files_list_grants", Json::object()).starts_with("[{\"path\":" + Json(text(b)).dump() +
                                                                       ",\"scope\":\"both\",\"reason\":\"why\",\"granted_at\":\""));
}

TEST_F(FileCommands, RevokeByCanonicalPath) {
    log::Capture cap;
    Store s;
    auto real = home.path() / "real";
    mkdir(real);
    fs::create_symlink(real, home.path() / "link");
    s.grant(home.path() / "link", "both");
    // A grant is stored under the symlink's resolved path.
    EXPECT_EQ(s.ok("files_list_grants")[0]["path"], text(real));
    EXPECT_TRUE(s.ok("files_revoke_path", {{"path", text(home.path() / "link")}}).is_null());
    EXPECT_EQ(s.ok("files_list_grants"), Json::array());
    EXPECT_TRUE(cap.contains("INFO brenik_app_lib::files: files: revoked grant for " + text(real)));

    // A path never granted: nothing changes on disk.
    std::string before = test::read_file(grants_json());
    // The file is removed first so that any save would re-create it. It is then put back for the
    // next steps.
    fs::remove(grants_json());
    EXPECT_TRUE(s.ok("files_revoke_path", {{"path", "/never/granted"}}).is_null());
    EXPECT_FALSE(fs::exists(grants_json()));
    test::write_file(grants_json(), before);

    // A grant whose path vanished is revoked by its text.
    put(home.path() / "gone/f");
    s.grant(home.path() / "gone", "read");
    // Once the folder is gone its path cannot be resolved, so revoke matches the stored text.
    fs::remove_all(home.path() / "gone");
    EXPECT_TRUE(s.ok("files_revoke_path", {{"path", text(home.path() / "gone")}}).is_null());
    EXPECT_EQ(s.ok("files_list_grants"), Json::array());
}

TEST_F(FileCommands, FailedSaveLeavesTheGrantsAsTheyWere) {
    auto kept = home.path() / "kept", added = home.path() / "added";
    mkdir(kept);
    mkdir(added);
    {
        Store s;
        s.grant(kept, "read");
        std::string on_disk = test::read_file(grants_json());
        // A folder where the temporary file must go: the save fails even for root.
        mkdir(data_dir() / "path_grants.json.tmp");
        const std::string io = "io: Is a directory (os error 21)";
        // Adding, changing and revoking all fail with the same io error.
        EXPECT_EQ(s.err("files_grant_path", {{"path", text(added)}, {"scope", "both"}}), io);
        EXPECT_EQ(s.err("files_grant_path", {{"path", text(kept)}, {"scope", "write"}}), io);
        EXPECT_EQ(s.err("files_revoke_path", {{"path", text(kept)}}), io);
        auto grants = s.ok("files_list_grants");
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_EQ(grants[0]["path"], text(kept));
        EXPECT_EQ(grants[0]["scope"], "read");
        // The file on disk is byte for byte as before.
        EXPECT_EQ(test::read_file(grants_json()), on_disk);
        // Access follows the list that is on disk.
        EXPECT_FALSE(s.call("file_read", {{"path", text(added / "x")}}).ok);
        EXPECT_TRUE(s.ok("file_list", {{"path", text(kept)}}).is_array());
        // Removing the blocking folder lets later saves work again.
        fs::remove(data_dir() / "path_grants.json.tmp");
    }
    // A new Store loads the single grant that was saved.
    Store next;
    auto grants = next.ok("files_list_grants");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0]["path"], text(kept));
}

TEST_F(FileCommands, WithoutTheStoreEveryCommandFailsWithTheMissingStateText) {
    // An unparseable grants file leaves the store unmanaged, so all 11 commands fail with the
    // missing-state text.
    put(grants_json(), "not json");
    Store s;
    for (const char* cmd : {"file_read", "file_read_bytes", "file_write", "file_exists", "file_delete", "file_list",
                            "file_stat", "files_sandbox_root", "files_grant_path", "files_list_grants",
                            "files_revoke_path"})
        EXPECT_EQ(s.err(cmd), std::string("state not managed for field `state` on command `") + cmd +
                                  "`. You must call `.manage()` before using this command");
}

}  // namespace
}  // namespace brenik::files::testing
