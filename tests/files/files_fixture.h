// A temporary HOME with the file store opened in an in-process dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "files/files.h"
#include "platform/log.h"
#include "support/fixtures.h"

namespace brenik::files::testing {

namespace fs = std::filesystem;

inline const std::string kHardDenied = "hard-denied path (system / credential dir)";
inline const std::string kTraversal = "path traversal blocked";

// Opens the store against `home` (already the process's HOME) in a fresh harness.
struct Store {
    test::Harness h;
    Store() { init_files(h.app); }

    test::Harness::Result call(const std::string& cmd, const Json& args = Json::object()) { return h.call(cmd, args); }
    // The command's success value; fails the test on an error reply.
    Json ok(const std::string& cmd, const Json& args = Json::object()) {
        auto r = call(cmd, args);
        EXPECT_TRUE(r.ok) << cmd << " " << args.dump() << " → " << r.value.dump();
        return r.value;
    }
    // The command's error text; fails the test on success.
    std::string err(const std::string& cmd, const Json& args = Json::object()) {
        auto r = call(cmd, args);
        EXPECT_FALSE(r.ok) << cmd << " " << args.dump() << " → " << r.value.dump();
        return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
    }
    // The reply's JSON text exactly as the dispatcher wrote it.
    std::string raw(const std::string& cmd, const Json& args) {
        std::string out;
        Request req{cmd, Payload(args), "brenik://localhost/index.html", [&out](Reply r) { out = r.json; }};
        handle_program_request(h.app, std::move(req));
        return out;
    }
    void grant(const fs::path& p, const std::string& scope) {
        ok("files_grant_path", {{"path", p.string()}, {"scope", scope}});
    }
};

class FilesTest : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path sandbox() const { return home.path() / "Documents" / "Brenik"; }
    fs::path data_dir() const { return home.path() / "Library" / "Application Support" / "com.brenik.desktop"; }
    fs::path grants_json() const { return data_dir() / "path_grants.json"; }

    // Creates the folders above `p` and writes it.
    static void put(const fs::path& p, std::string_view content = "x") {
        fs::create_directories(p.parent_path());
        test::write_file(p, content);
    }
    static void mkdir(const fs::path& p) { fs::create_directories(p); }
    // The path's text as the page would send it.
    static std::string text(const fs::path& p) { return p.string(); }
};

}  // namespace brenik::files::testing
