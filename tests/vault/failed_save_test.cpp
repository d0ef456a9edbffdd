// A change whose save fails does not take effect; the failed save of a read's time stamp is ignored.
#include <gtest/gtest.h>

#include "lib/atomic_save.h"
#include "vault_fixture.h"

namespace brenik::vault::testing {
namespace {

// Expected text when a save runs into a folder. The failing commands here are compared against it
// exactly, so the wording of the I/O error is part of what is checked.
constexpr std::string_view kIsADirectory = "io: Is a directory (os error 21)";

// Opens a vault holding one entry, "kept", with every metadata field set. It then snapshots the
// file text and the listing, so each test can prove a failed save changed nothing.
class FailedSaveTest : public VaultTest {
protected:
    void SetUp() override {
        // ASSERT stops SetUp here, so no test runs against a vault that never opened.
        ASSERT_TRUE(open());
        ok("vault_store", {{"section", "kept"}, {"secret", "old"}, {"label", "Kept"}, {"context", "c"},
                           {"tags", {"t"}}, {"serviceType", "svc"}});
        // Taken after the store, so the snapshot includes "kept"; it is compared byte for byte
        // later.
        on_disk = file_text();
        listed = ok("vault_list");
    }
    // Root ignores permissions, so block the save with a folder where the temporary file must go.
    void break_saves() { fs::create_directories(temp_save_path(vault_json()) / "blocker"); }
    // Removes the temporary path together with the blocking folder, so the next save can create
    // its temporary file again.
    void repair_saves() { fs::remove_all(temp_save_path(vault_json())); }

    std::string on_disk;
    Json listed;
};

struct ChangeCase {
    std::string name;
    std::string cmd;
    Json args;
    friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

// Each case is one command that changes the vault and must therefore save.
class FailedChangeTest : public FailedSaveTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FailedChangeTest, LeavesMemoryAndDiskAsTheyWere) {
    break_saves();
    EXPECT_EQ(fails(GetParam().cmd, GetParam().args), kIsADirectory);
    EXPECT_EQ(file_text(), on_disk);
    // The listing still equals the snapshot, so a failed StoreOverExisting, Delete or UpdateMeta
    // was rolled back in memory as well as on disk.
    EXPECT_EQ(ok("vault_list"), listed);
    EXPECT_EQ(ok("vault_get", {{"section", "kept"}}), Json("old"));

    // The next successful save writes only what the page was told happened.
    repair_saves();
    // A successful save writes the whole in-memory state, so any change from the failed command
    // still held in memory would surface in this file.
    ok("vault_store", {{"section", "later"}, {"secret", 1}});
    auto doc = file_json();
    // Two entries means "kept" and "later": the failed Delete did not drop "kept".
    EXPECT_EQ(doc["secrets"].size(), 2u);
    EXPECT_FALSE(doc["secrets"].contains("new"));
    auto kept = doc["secrets"]["kept"];
    EXPECT_EQ(kept["label"], Json("Kept"));
    EXPECT_EQ(kept["context"], Json("c"));
    EXPECT_EQ(kept["tags"], Json({"t"}));
    // The entry stamp equals the snapshot, so the failed change did not leave a bumped updated_at
    // in memory.
    EXPECT_EQ(kept["updated_at"], listed[0]["updated_at"]);
    EXPECT_EQ(ok("vault_get", {{"section", "kept"}}), Json("old"));
}

// The lambda names each instance after its case, as PrintTo does for failure messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedChangeTest,
    ::testing::Values(ChangeCase{"StoreNew", "vault_store", {{"section", "new"}, {"secret", "v"}}},
                      ChangeCase{"StoreOverExisting", "vault_store", {{"section", "kept"}, {"secret", "replacement"}}},
                      ChangeCase{"Delete", "vault_delete", {{"section", "kept"}}},
                      ChangeCase{"UpdateMeta", "vault_update_meta",
                                 {{"section", "kept"}, {"label", "X"}, {"context", "Y"}, {"tags", {"z"}}}}),
    [](const auto& info) { return info.param.name; });

// Both failed changes would have moved the document stamp, and the later save would write whatever
// stamp is in memory. An unchanged value shows the stamp was restored with the rest.
TEST_F(FailedSaveTest, DocumentStampIsRestoredToo) {
    std::string doc_updated = file_json()["updated_at"];
    break_saves();
    fails("vault_store", {{"section", "new"}, {"secret", 1}});
    fails("vault_delete", {{"section", "kept"}});
    repair_saves();
    ok("vault_update_meta", {{"section", "kept"}});  // saves without touching the document's stamp
    EXPECT_EQ(file_json()["updated_at"], Json(doc_updated));
}

TEST_F(FailedSaveTest, StoreAfterFailedStoreIsNotLogged) {
    break_saves();
    // Capture starts after the saves are blocked, and nothing at all may be logged by either
    // failed command.
    log::Capture logs;
    fails("vault_store", {{"section", "new"}, {"secret", 1}});
    fails("vault_delete", {{"section", "kept"}});
    EXPECT_EQ(logs.lines(), std::vector<std::string>{});
}

// vault_get records the use and then saves. That save fails, yet the answer is still returned, and
// the new last_used_at stays in memory until the next successful save writes it.
TEST_F(FailedSaveTest, GetAnswersEvenWhenRecordingTheUseFails) {
    break_saves();
    EXPECT_EQ(ok("vault_get", {{"section", "kept"}}), Json("old"));
    std::string used = ok("vault_list")[0]["last_used_at"];  // kept in memory
    EXPECT_EQ(file_text(), on_disk);
    repair_saves();
    ok("vault_update_meta", {{"section", "kept"}});
    EXPECT_EQ(file_json()["secrets"]["kept"]["last_used_at"], Json(used));
}

// Unlike break_saves, the temporary file can be written here; only the final rename onto the
// folder fails.
TEST_F(FailedSaveTest, RenameOverAFolderFails) {
    // vault.json replaced by a folder: the write succeeds, the rename cannot.
    fs::remove(vault_json());
    fs::create_directories(vault_json() / "inside");
    // The rename failure surfaces with the same error text as a blocked write.
    EXPECT_EQ(fails("vault_store", {{"section", "new"}, {"secret", 1}}), kIsADirectory);
    EXPECT_TRUE(fs::is_regular_file(temp_save_path(vault_json())));  // left behind with the new content
    EXPECT_EQ(ok("vault_list"), listed);
}

}  // namespace
}  // namespace brenik::vault::testing
