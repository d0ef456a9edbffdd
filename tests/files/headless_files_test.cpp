// The file store in the real program: start-up records and a few commands over build/brenik-headless.
#include <gtest/gtest.h>

#include "files_fixture.h"

namespace brenik::files::testing {
namespace {

using test::Driver;

class HeadlessFiles : public FilesTest {};

// Runs the real program with BRENIK_LOG given no value and checks replies by request id. After a
// clean exit it checks the start-up log order and the grants file left on disk.
TEST_F(HeadlessFiles, OpensAtStartUpAndServesTheCommands) {
    Driver d({{"BRENIK_LOG", std::nullopt}});
    EXPECT_EQ(d.request(1, "files_sandbox_root")["value"], text(sandbox()));
    // A write replies with a null value; the relative name lands in the sandbox, so the "~" form
    // reads the same text back.
    EXPECT_EQ(d.request(2, "file_write", {{"path", "n.txt"}, {"content", "hello"}}),
              (Json{{"id", 2}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(d.request(3, "file_read", {{"path", "~/Documents/Brenik/n.txt"}})["value"], "hello");
    mkdir(home.path() / ".aws");
    EXPECT_EQ(d.request(4, "files_grant_path", {{"path", text(home.path() / ".aws")}, {"scope", "read"}}),
              (Json{{"id", 4}, {"ok", false}, {"error", kHardDenied}}));
    // ".." is refused before any lookup, so no file needs to exist.
    EXPECT_EQ(d.request(5, "file_read", {{"path", "../x"}})["error"], kTraversal);
    d.close_input();
    EXPECT_EQ(d.wait_exit(), 0);

    std::string log = d.stderr_text();
    auto files_line = log.find("files: sandbox=" + text(sandbox()) + ", grants=0");
    auto ready = log.find("P1 files: ready");
    auto executor = log.find("P1 executor: ready");
    ASSERT_NE(files_line, std::string::npos) << log;
    ASSERT_NE(ready, std::string::npos) << log;
    // Offsets in the log text prove the order: sandbox line, then files ready, then executor
    // ready.
    EXPECT_LT(files_line, ready);
    EXPECT_LT(ready, executor);
    // The first run leaves the five-line empty document.
    EXPECT_EQ(test::read_file(grants_json()), "{\n  \"version\": 1,\n  \"sandbox_root\": null,\n  \"grants\": []\n}");
}

TEST_F(HeadlessFiles, BrokenGrantsFileLeavesTheCommandsWithoutState) {
    // A document missing `grants` makes init fail, yet the program still starts, serves requests
    // and exits 0.
    put(grants_json(), "{\n  \"version\": 1\n}");
    Driver d({{"BRENIK_LOG", std::nullopt}});
    EXPECT_EQ(d.request(1, "file_list", {{"path", "."}})["error"],
              "state not managed for field `state` on command `file_list`. You must call `.manage()` before using "
              "this command");
    d.close_input();
    EXPECT_EQ(d.wait_exit(), 0);
    std::string log = d.stderr_text();
    EXPECT_NE(log.find("P1 files init failed: format: parse path_grants.json: missing field `grants` at line 3 column 1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("P1 executor: ready"), std::string::npos);
    // The failed store never reports ready, and its commands answer with the missing-state error.
    EXPECT_EQ(log.find("P1 files: ready"), std::string::npos);
}

}  // namespace
}  // namespace brenik::files::testing
