// Path resolution as the page sees it: through the file commands of the dispatcher.
#include <gtest/gtest.h>

#include "files_fixture.h"
#include "platform/os.h"

namespace brenik::files::testing {
namespace {

// Before each test, creates every credential folder that the deny list names, along with
// look-alike names such as .sshkeys, plus two secret files. This way, deny checks run against
// paths that really exist.
class Resolution : public FilesTest {
protected:
    void SetUp() override {
        for (auto d : {".ssh", ".SSH", ".aws", ".gnupg", ".keychains", "Library/Keychains", ".docker", ".sshkeys",
                       "Library/Application Support/Authy", "Library/Application Support/1Password"})
            mkdir(home.path() / d);
        put(home.path() / ".ssh/id_rsa", "secret");
        put(home.path() / ".aws/credentials", "secret");
    }
};

TEST_F(Resolution, DenyListHoldsEvenUnderAGrantOfTheWholeHome) {
    Store s;
    // A whole-home grant with both scopes still loses to the deny list, for read and write alike.
    s.grant(home.path(), "both");
    const char* denied[] = {
        "~/.ssh", "~/.ssh/id_rsa", "~/.SSH/config", "~/.aws/credentials", "~/.gnupg/x", "~/.keychains",
        "~/Library/Keychains/login.keychain-db", "~/.docker/config.json", "~/Library/Application Support/Authy/x",
        "~/Library/Application Support/1Password", "~/.ssh//./id_rsa",
        // Unicode lower-casing: KELVIN SIGN lower-cases to "k".
        "~/Library/\u212Aeychains",
    };
    for (const char* p : denied) {
        // Case variants, a doubled slash with a "." component, and a Kelvin sign that lower-cases
        // to "k" all still match a deny entry.
        EXPECT_EQ(s.err("file_read", {{"path", p}}), kHardDenied) << p;
        EXPECT_EQ(s.err("file_write", {{"path", p}, {"content", "x"}}), kHardDenied) << p;
    }
    // The absolute form of a denied file is refused the same way as the "~" form.
    EXPECT_EQ(s.err("file_read", {{"path", text(home.path() / ".ssh/id_rsa")}}), kHardDenied);
    // Neither equal to an entry nor below one.
    for (const char* p : {"~/.sshkeys/x", "~/.docker/other.json", "~/.ssh2", "~/Library/Keychains2"})
        EXPECT_TRUE(s.ok("file_write", {{"path", p}, {"content", "x"}}).is_null()) << p;
}

TEST_F(Resolution, SymbolicLinksResolveToTheirTargets) {
    Store s;
    put(home.path() / "outside.txt", "out");
    put(sandbox() / "in.txt", "in");
    fs::create_symlink(home.path() / "outside.txt", sandbox() / "to_outside");
    fs::create_symlink(home.path() / ".aws/credentials", sandbox() / "to_aws");
    fs::create_symlink(home.path() / ".aws", sandbox() / "aws_dir");
    fs::create_symlink(sandbox() / "in.txt", home.path() / "to_sandbox");

    // Checks run on the link's target, and the error names the target, not the link.
    EXPECT_EQ(s.err("file_read", {{"path", "to_outside"}}),
              "path not allowed: " + text(home.path() / "outside.txt") + " not in sandbox and no grant");
    EXPECT_EQ(s.err("file_read", {{"path", "to_aws"}}), kHardDenied);
    // A link to a denied folder denies paths below it, including a new file created through it.
    EXPECT_EQ(s.err("file_read", {{"path", "aws_dir/credentials"}}), kHardDenied);
    EXPECT_EQ(s.err("file_write", {{"path", "aws_dir/new"}, {"content", "x"}}), kHardDenied);
    // A link placed in home but pointing into the sandbox is allowed, since its target is inside.
    EXPECT_EQ(s.ok("file_read", {{"path", "~/to_sandbox"}}), "in");

    // A grant on the target file makes the link readable. Its read scope still refuses writes with
    // the "does not include Write access" text.
    s.grant(home.path() / "outside.txt", "read");
    EXPECT_EQ(s.ok("file_read", {{"path", "to_outside"}}), "out");
    EXPECT_EQ(s.err("file_write", {{"path", "to_outside"}, {"content", "x"}}),
              "path not allowed: grant for " + text(home.path() / "outside.txt") + " does not include Write access");
}

TEST_F(Resolution, HomeReachedThroughASymbolicLinkStillDeniesCredentials) {
    test::TempDir other;
    fs::create_symlink(home.path(), other.path() / "home_link");
    // HOME is a symlink to the real home; deny entries must still match once "~" paths resolve to
    // the real folders.
    test::ScopedEnv linked_home("HOME", text(other.path() / "home_link"));
    Store s;
    s.grant(home.path(), "both");
    for (const char* p : {"~/.ssh/id_rsa", "~/.aws/credentials", "~/.ssh/new_key", "~/.docker/config.json"}) {
        EXPECT_EQ(s.err("file_read", {{"path", p}}), kHardDenied) << p;
        EXPECT_EQ(s.err("file_write", {{"path", p}, {"content", "x"}}), kHardDenied) << p;
    }
    EXPECT_EQ(s.err("file_read", {{"path", text(home.path() / ".ssh/id_rsa")}}), kHardDenied);
    // Naming .aws through the linked home is refused when the grant is made.
    EXPECT_EQ(s.err("files_grant_path", {{"path", text(other.path() / "home_link/.aws")}, {"scope", "read"}}),
              kHardDenied);
    // Listing home under the grant leaves out the denied .ssh entry.
    auto names = s.ok("file_list", {{"path", "~"}});
    for (const auto& e : names) EXPECT_NE(e["name"], ".ssh");
}

// Any ".." component is refused, even when the result would stay in the sandbox. For example,
// "./a/../a" comes back to a but is still refused, by six read-side commands and by write.
TEST_F(Resolution, DotDotIsRefusedEverywhere) {
    Store s;
    mkdir(sandbox() / "a");
    std::vector<std::string> all = {"a/../b", "..", "~/..", "a/..", "./a/../a", text(sandbox()) + "/../Brenik/x",
                                    text(sandbox()) + "/a/../a/x"};
    for (const auto& p : all) {
        for (const char* cmd : {"file_read", "file_read_bytes", "file_exists", "file_delete", "file_list", "file_stat"})
            EXPECT_EQ(s.err(cmd, {{"path", p}}), kTraversal) << cmd << " " << p;
        EXPECT_EQ(s.err("file_write", {{"path", p}, {"content", ""}}), kTraversal) << p;
    }
    // A name that merely starts with dots is ordinary.
    EXPECT_TRUE(s.ok("file_write", {{"path", "..b"}, {"content", "x"}}).is_null());
    // "..b" is an ordinary name created inside the sandbox.
    EXPECT_TRUE(fs::exists(sandbox() / "..b"));
}

TEST_F(Resolution, ExpansionAndErrorTexts) {
    Store s;
    put(sandbox() / "a.txt", "A");
    // Both "~/~/" and "~/~" prefixes reach the sandbox file, while "~name" stays a relative
    // sandbox name. A missing parent folder fails during resolution, but a missing file in an
    // existing folder gets as far as the read and fails with the OS error.
    struct Case {
        std::string path;
        std::string result;  // file_read's value, or "!" + its error
    } cases[] = {
        {"a.txt", "A"},
        {"~/Documents/Brenik/a.txt", "A"},
        {"~/~/Documents/Brenik/a.txt", "A"},
        {"~/~Documents/Brenik/a.txt", "A"},
        {text(sandbox() / "a.txt"), "A"},
        {"./a.txt", "A"},
        {"", "!invalid path: empty path"},
        {"notes/new.txt", "!invalid path: parent does not exist: " + text(sandbox() / "notes")},
        {"~", "!path not allowed: " + text(home.path()) + " not in sandbox and no grant"},
        {"~/", "!path not allowed: " + text(home.path()) + " not in sandbox and no grant"},
        {"~name/x", "!invalid path: parent does not exist: " + text(sandbox() / "~name")},
        {"/etc/hostname", "!path not allowed: /etc/hostname not in sandbox and no grant"},
        {"missing.txt", "!io: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = s.call("file_read", {{"path", c.path}});
        // Error replies carry their text as a JSON string, compared without the "!" marker.
        if (c.result.starts_with("!")) EXPECT_EQ(r.value, Json(c.result.substr(1))) << c.path;
        else EXPECT_EQ(r.value, Json(c.result)) << c.path;
    }
    // A new file resolves into the canonical sandbox for writing too.
    EXPECT_TRUE(s.ok("file_write", {{"path", "~/Documents/Brenik/new.txt"}, {"content", "n"}}).is_null());
    EXPECT_EQ(s.ok("file_read", {{"path", "new.txt"}}), "n");
}

// Grants are tried in list order and the first covering one decides, even when a later grant is
// more specific.
TEST_F(Resolution, FirstMatchingGrantDecides) {
    Store s;
    auto projects = home.path() / "Projects";
    mkdir(projects / "site");
    s.grant(projects, "read");
    s.grant(projects / "site", "both");
    EXPECT_EQ(s.err("file_write", {{"path", text(projects / "site/x")}, {"content", "x"}}),
              "path not allowed: grant for " + text(projects) + " does not include Write access");
    s.grant(projects, "read");  // now last
    // After granting projects again, the site grant comes first, so the old projects entry no
    // longer precedes it; projects/y still gets only read.
    EXPECT_TRUE(s.ok("file_write", {{"path", text(projects / "site/x")}, {"content", "x"}}).is_null());
    EXPECT_EQ(s.err("file_write", {{"path", text(projects / "y")}, {"content", "x"}}),
              "path not allowed: grant for " + text(projects) + " does not include Write access");
}

// Each scope is checked against a fresh granted folder: read allows only reading, write only
// writing, both allows either.
TEST_F(Resolution, ScopeAgainstAccess) {
    Store s;
    struct Case {
        const char* scope;
        bool read, write;
    } cases[] = {{"read", true, false}, {"write", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        auto dir = home.path() / (std::string("g_") + c.scope);
        put(dir / "f", "f");
        s.grant(dir, c.scope);
        auto r = s.call("file_read", {{"path", text(dir / "f")}});
        auto w = s.call("file_write", {{"path", text(dir / "f")}, {"content", "g"}});
        EXPECT_EQ(r.ok, c.read) << c.scope << r.value;
        EXPECT_EQ(w.ok, c.write) << c.scope << w.value;
        // Only the refused read has its error text checked here.
        if (!c.read)
            EXPECT_EQ(r.value, "path not allowed: grant for " + text(dir) + " does not include Read access");
    }
}

// A grant on Docs covers whole path components only, so Docs2 is not under it despite the shared
// prefix.
TEST_F(Resolution, GrantsCoverWholeComponentsOnly) {
    Store s;
    mkdir(home.path() / "Docs");
    put(home.path() / "Docs2/f");
    s.grant(home.path() / "Docs", "both");
    EXPECT_EQ(s.err("file_read", {{"path", text(home.path() / "Docs2/f")}}),
              "path not allowed: " + text(home.path() / "Docs2/f") + " not in sandbox and no grant");
}

// Once the granted file is removed, its stored path text still matches, so the write recreates it,
// while sibling g stays uncovered.
TEST_F(Resolution, GrantOfAVanishedPathCoversItByItsStoredText) {
    Store s;
    put(home.path() / "keep/f", "old");
    s.grant(home.path() / "keep/f", "write");
    fs::remove(home.path() / "keep/f");
    EXPECT_TRUE(s.ok("file_write", {{"path", text(home.path() / "keep/f")}, {"content", "new"}}).is_null());
    EXPECT_EQ(test::read_file(home.path() / "keep/f"), "new");
    EXPECT_EQ(s.err("file_write", {{"path", text(home.path() / "keep/g")}, {"content", "x"}}),
              "path not allowed: " + text(home.path() / "keep/g") + " not in sandbox and no grant");
}

TEST_F(Resolution, PathsWithNulBytesNeverReachTheSystemShortened) {
    Store s;
    s.grant(home.path(), "both");
    mkdir(home.path() / ".docker");
    std::string p = "~/.docker/config.json";
    p.push_back('\0');
    // With home fully granted, a path ending in NUL must fail rather than be cut at the NUL and
    // reach the denied .docker file.
    auto r = s.call("file_write", {{"path", p}, {"content", "x"}});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(fs::exists(home.path() / ".docker/config.json"));
    std::string q = "a.txt";
    q.push_back('\0');
    // Inside the sandbox, the NUL reaches the file system call and fails with its io error,
    // creating nothing.
    EXPECT_EQ(s.err("file_write", {{"path", q}, {"content", "x"}}), "io: file name contained an unexpected NUL byte");
    EXPECT_FALSE(fs::exists(sandbox() / "a.txt"));
}

// lower_case maps the Kelvin sign to "k" and accented capitals to their lower forms; a word-final
// capital sigma becomes plain σ.
TEST(LowerCase, FollowsTheUnicodeRules) {
    EXPECT_EQ(os::lower_case("Library/KeyChains"), "library/keychains");
    EXPECT_EQ(os::lower_case("\u212A"), "k");
    EXPECT_EQ(os::lower_case("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(os::lower_case("ÉCOLE"), "école");
}

}  // namespace
}  // namespace brenik::files::testing
