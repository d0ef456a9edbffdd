// Opening the vault: the master key, the data folder and vault.json.
#include <gtest/gtest.h>

#include "lib/atomic_save.h"
#include "lib/run.h"
#include "vault_fixture.h"

namespace brenik::vault::testing {
namespace {

// Exact text of a freshly created document: two-space indent, this field order, empty secrets and
// no trailing newline. Both stamps are equal because creation writes one drawn stamp into both.
constexpr std::string_view kEmptyDocument =
    "{\n  \"version\": 1,\n  \"created_at\": \"2026-01-01T00:00:01+00:00\",\n"
    "  \"updated_at\": \"2026-01-01T00:00:01+00:00\",\n  \"secrets\": {}\n}";

using StartupTest = VaultTest;

TEST_F(StartupTest, FirstStartMakesKeyAndDocument) {
    log::Capture logs;
    ASSERT_TRUE(open());

    auto key = stored_key();
    ASSERT_TRUE(key);
    // 32 bytes take 11 base64 groups of 4 characters, so 44 characters ending in one '='.
    EXPECT_EQ(key->size(), 44u);
    auto raw = base64::decode(*key);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 32u);

    EXPECT_EQ(file_text(), kEmptyDocument);
    // No temporary file remains after the first document is written.
    EXPECT_FALSE(fs::exists(temp_save_path(vault_json())));
    auto lines = logs.lines();
    // Exactly these two INFO lines, in this order; the second names the file path and the entry
    // count.
    const std::vector<std::string> expected = {
        "INFO brenik_app_lib::vault: vault: master key generated and stored in OS keychain",
        "INFO brenik_app_lib::vault: vault: initialized at " + vault_json().string() + " (0 entries)",
    };
    EXPECT_EQ(lines, expected);
    // The key text must appear neither in any log line nor in vault.json.
    for (const auto& l : lines) EXPECT_EQ(l.find(*key), std::string::npos) << "key logged: " << l;
    EXPECT_EQ(file_text().find(*key), std::string::npos);
}

TEST_F(StartupTest, ExistingKeyIsReusedAndNotAnnounced) {
    set_key(key_of_bytes(32));
    log::Capture logs;
    ASSERT_TRUE(open());
    EXPECT_EQ(stored_key(), key_of_bytes(32));
    // A zero store counter shows an existing key is only read, never written back.
    EXPECT_EQ(store->stores, 0);
    EXPECT_EQ(file_text(), kEmptyDocument);
    EXPECT_FALSE(logs.contains("master key generated"));
    EXPECT_TRUE(logs.contains("(0 entries)"));
}

TEST_F(StartupTest, ReopeningKeepsDocumentAndCountsEntries) {
    ASSERT_TRUE(open());
    ok("vault_store", {{"section", "a"}, {"secret", 1}});
    ok("vault_store", {{"section", "b"}, {"secret", 2}});
    std::string before = file_text();
    log::Capture logs;
    // Restarting with the same key must not rewrite the document, and the startup log counts the
    // two stored entries.
    restart();
    EXPECT_EQ(file_text(), before);
    EXPECT_TRUE(logs.contains("vault: initialized at " + vault_json().string() + " (2 entries)"));
    EXPECT_EQ(ok("vault_get", {{"section", "b"}}), Json(2));
}

// read_error makes the keychain read fail, stored is the item present beforehand, store_error
// makes storing a new key fail, and error is the expected display text of open's failure.
struct KeyCase {
    std::string name;
    std::optional<std::string> read_error;
    std::optional<std::string> stored;  // the item's password (nullopt: no item)
    std::optional<std::string> store_error;
    std::string error;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class KeyFailureTest : public VaultTest, public ::testing::WithParamInterface<KeyCase> {};

// Every key failure stops open before the data folder is created.
TEST_P(KeyFailureTest, VaultStaysLockedAndNothingIsCreated) {
    const auto& c = GetParam();
    store->read_error = c.read_error;
    store->store_error = c.store_error;
    set_key(c.stored);

    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_FALSE(fs::exists(data_dir()));
    // A bad or unreadable key is reported, never replaced with a fresh one.
    EXPECT_EQ(store->password(kKeyService, kKeyAccount), c.stored);  // never overwritten

    // Commands that need the key refuse while locked, but vault_path still answers because it
    // needs no key.
    EXPECT_EQ(fails("vault_list"), "locked: vault not unlocked yet");
    EXPECT_EQ(fails("vault_fingerprint"), "locked: vault not unlocked yet");
    EXPECT_EQ(ok("vault_path"), Json(vault_json().string()));
}

// 16 and 33 bytes decode but fail the 32-byte length check, and an empty item reaches that length
// check as well. The newline case is 45 characters and is rejected rather than trimmed. Keychain
// failures are shown with a "keychain: " prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFailureTest,
    ::testing::Values(
        KeyCase{"SixteenByteKey", {}, key_of_bytes(16), {}, "invalid vault format: invalid master key length"},
        KeyCase{"ThirtyThreeByteKey", {}, key_of_bytes(33), {}, "invalid vault format: invalid master key length"},
        KeyCase{"EmptyPassword", {}, std::string(), {}, "invalid vault format: invalid master key length"},
        KeyCase{"NotBase64", {}, std::string(43, '!') + "=", {}, "base64 decode error"},
        // 44 characters whose last one carries stray low bits.
        KeyCase{"NonCanonicalBase64", {}, key_of_bytes(32).substr(0, 42) + "b=", {}, "base64 decode error"},
        KeyCase{"KeyWithNewline", {}, key_of_bytes(32) + "\n", {}, "base64 decode error"},
        KeyCase{"StoreUnreadable", "Cannot create an item in a locked collection", {}, {},
                "keychain: Cannot create an item in a locked collection"},
        KeyCase{"StoreRefusesNewKey", {}, {}, "Object does not exist at path /org/freedesktop/secrets/collection/login",
                "keychain: Object does not exist at path /org/freedesktop/secrets/collection/login"}),
    [](const auto& info) { return info.param.name; });

struct DocumentCase {
    std::string name;
    std::string text;
    std::string error;
    friend void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }
};

class BadDocumentTest : public VaultTest, public ::testing::WithParamInterface<DocumentCase> {};

// A document that cannot be loaded leaves the vault locked and is never repaired or rewritten, not
// even through the temporary file.
TEST_P(BadDocumentTest, StartFailsAndFileIsUntouched) {
    set_key(key_of_bytes(32));
    write_vault_json(GetParam().text);
    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), GetParam().error);
    EXPECT_EQ(file_text(), GetParam().text);
    EXPECT_FALSE(fs::exists(temp_save_path(vault_json())));
    EXPECT_EQ(fails("vault_list"), "locked: vault not unlocked yet");
}

// A complete entry without the optional members context, tags, service_type and last_used_at, used
// as a valid neighbour of bad entries and as the minimal form.
constexpr std::string_view kEntry =
    R"({"label":"l","ciphertext":"AAAAAAAAAAAAAAAAAAAAAA==","nonce":"AAAAAAAAAAAAAAAA","created_at":"t","updated_at":"t"})";

// Versions 0 and 2 parse but fail the version check. The other cases fail in parsing, and the
// message reports where parsing stopped. A repeated top-level field is rejected, unlike the
// repeated section names accepted below.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDocumentTest,
    ::testing::Values(
        DocumentCase{"VersionTwo", R"({"version":2,"created_at":"t","updated_at":"t","secrets":{}})",
                     "invalid vault format: unsupported vault version 2, expected 1"},
        DocumentCase{"VersionZero", R"({"version":0,"created_at":"t","updated_at":"t","secrets":{}})",
                     "invalid vault format: unsupported vault version 0, expected 1"},
        DocumentCase{"Empty", "", "invalid vault format: parse vault.json: EOF while parsing a value at line 1 column 0"},
        DocumentCase{"NotJson", "not json", "invalid vault format: parse vault.json: expected ident at line 1 column 2"},
        DocumentCase{"ShortArray", "[1, \"c\"]",
                     "invalid vault format: parse vault.json: invalid length 2, expected struct VaultFile with 4 elements at line 1 column 8"},
        DocumentCase{"String", "\"v\"",
                     "invalid vault format: parse vault.json: invalid type: string \"v\", expected struct VaultFile at line 1 column 3"},
        DocumentCase{"MissingSecrets", R"({"version":1,"created_at":"t","updated_at":"t"})",
                     "invalid vault format: parse vault.json: missing field `secrets` at line 1 column 47"},
        DocumentCase{"DuplicateKey", R"({"version":1,"version":1,"created_at":"t","updated_at":"t","secrets":{}})",
                     "invalid vault format: parse vault.json: duplicate field `version` at line 1 column 22"},
        DocumentCase{"EntryWithoutNonce",
                     R"({"version":1,"created_at":"t","updated_at":"t","secrets":{"ok":)" + std::string(kEntry) +
                         R"(,"bad":{"label":"l","ciphertext":"AAAA","created_at":"t","updated_at":"t"}}})",
                     "invalid vault format: parse vault.json: missing field `nonce` at line 1 column 251"},
        DocumentCase{"EntryIsNumber", R"({"version":1,"created_at":"t","updated_at":"t","secrets":{"x":5}})",
                     "invalid vault format: parse vault.json: invalid type: integer `5`, expected struct EncryptedEntry at line 1 column 63"},
        DocumentCase{"EntryArrayTooShort", R"({"version":1,"created_at":"t","updated_at":"t","secrets":{"x":["l"]}})",
                     "invalid vault format: parse vault.json: invalid length 4, expected struct EncryptedEntry with 9 elements at line 1 column 67"},
        DocumentCase{"TagsNotStrings",
                     R"({"version":1,"created_at":"t","updated_at":"t","secrets":{"x":{"label":"l","tags":[1]}}})",
                     "invalid vault format: parse vault.json: invalid type: integer `1`, expected a string at line 1 column 84"},
        // The writer would turn the byte into U+FFFD on the next save.
        DocumentCase{"InvalidUtf8Label",
                     "{\"version\":1,\"created_at\":\"t\",\"updated_at\":\"t\",\"secrets\":{\"x\":{\"label\":\"l\xc3\","
                     "\"ciphertext\":\"AAAA\",\"nonce\":\"AAAA\",\"created_at\":\"t\",\"updated_at\":\"t\"}}}",
                     "invalid vault format: parse vault.json: invalid unicode code point at line 1 column 75"}),
    [](const auto& info) { return info.param.name; });

// Missing optional members load as an empty context, no tags, an empty service_type and a null
// last_used_at.
TEST_F(StartupTest, MissingOptionalMembersLoadWithDefaultsAndAreWrittenBack) {
    set_key(key_of_bytes(32));
    write_vault_json(R"({"version":1,"created_at":"c","updated_at":"u","secrets":{"s":)" + std::string(kEntry) + "}}");
    ASSERT_TRUE(open());
    auto list = ok("vault_list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (Json{{"section", "s"}, {"label", "l"}, {"context", ""}, {"tags", Json::array()},
                              {"service_type", ""}, {"created_at", "t"}, {"updated_at", "t"}, {"last_used_at", nullptr}}));

    // An update with only a section still saves. It moves the entry's updated_at but not the
    // document's, which stays "u" in the expected text.
    ok("vault_update_meta", {{"section", "s"}});
    // After the save, all nine entry members are written explicitly, in the fixed order label,
    // context, tags, service_type, ciphertext, nonce, created_at, updated_at, last_used_at.
    EXPECT_EQ(file_text(),
              "{\n  \"version\": 1,\n  \"created_at\": \"c\",\n  \"updated_at\": \"u\",\n  \"secrets\": {\n"
              "    \"s\": {\n      \"label\": \"l\",\n      \"context\": \"\",\n      \"tags\": [],\n"
              "      \"service_type\": \"\",\n      \"ciphertext\": \"AAAAAAAAAAAAAAAAAAAAAA==\",\n"
              "      \"nonce\": \"AAAAAAAAAAAAAAAA\",\n      \"created_at\": \"t\",\n"
              "      \"updated_at\": \"2026-01-01T00:00:01+00:00\",\n      \"last_used_at\": null\n    }\n  }\n}");
}

// Unknown members at document and entry level are ignored on reading, and known ones such as
// last_used_at "x" are kept.
TEST_F(StartupTest, ExtraKeysAreAcceptedAndDroppedAtNextSave) {
    set_key(key_of_bytes(32));
    write_vault_json(R"({"extra":{"deep":[1]},"version":1,"created_at":"c","updated_at":"u","secrets":{"s":{"label":"l","ciphertext":"AAAAAAAAAAAAAAAAAAAAAA==","nonce":"AAAAAAAAAAAAAAAA","created_at":"t","updated_at":"t","last_used_at":"x","colour":"red"}}})");
    ASSERT_TRUE(open());
    EXPECT_EQ(ok("vault_list")[0]["last_used_at"], Json("x"));
    ok("vault_update_meta", {{"section", "s"}, {"tags", {"t1"}}});
    auto doc = file_json();
    EXPECT_FALSE(doc.contains("extra"));
    EXPECT_FALSE(doc["secrets"]["s"].contains("colour"));
    // Nine is the fixed member set shown above, so "colour" was not carried over.
    EXPECT_EQ(doc["secrets"]["s"].size(), 9u);
    EXPECT_EQ(doc["secrets"]["s"]["tags"], Json({"t1"}));
}

// The array form is [version, created_at, updated_at, secrets], and an entry array may omit the
// ninth element, last_used_at. With section "s" repeated, the later entry replaces the earlier
// one.
TEST_F(StartupTest, ArrayFormsAndRepeatedSectionsAreRead) {
    set_key(key_of_bytes(32));
    write_vault_json(R"([1, "c", "u", {"s": ["first", "", [], "", "AAAAAAAAAAAAAAAAAAAAAA==", "AAAAAAAAAAAAAAAA", "t", "t", null],
                                     "s": ["second", "ctx", ["a"], "svc", "AAAAAAAAAAAAAAAAAAAAAA==", "AAAAAAAAAAAAAAAA", "t", "t"]}])");
    ASSERT_TRUE(open());
    auto list = ok("vault_list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["label"], Json("second"));
    EXPECT_EQ(list[0]["tags"], Json({"a"}));
    // The second "s" array has only eight elements, so last_used_at defaults to null.
    EXPECT_EQ(list[0]["last_used_at"], Json(nullptr));
}

TEST_F(StartupTest, ReplacedKeyOpensButOldEntriesDoNotDecrypt) {
    ASSERT_TRUE(open());
    ok("vault_store", {{"section", "old"}, {"secret", "s3cret"}});
    auto old_fingerprint = ok("vault_fingerprint");
    // Removing the keychain item makes the next start generate a new key.
    set_key(std::nullopt);  // the keychain item was deleted

    log::Capture logs;
    restart();
    EXPECT_TRUE(logs.contains("vault: master key generated and stored in OS keychain"));
    // Listing needs no decryption, so the old entry is still listed. Decrypting it with the new
    // key fails, and the fingerprint changes with the key.
    EXPECT_EQ(ok("vault_list").size(), 1u);
    EXPECT_EQ(fails("vault_get", {{"section", "old"}}), "crypto error");
    EXPECT_NE(ok("vault_fingerprint"), old_fingerprint);
    ok("vault_store", {{"section", "new"}, {"secret", 1}});
    EXPECT_EQ(ok("vault_get", {{"section", "new"}}), Json(1));
}

TEST_F(StartupTest, LeftoverTemporaryFileIsOverwritten) {
    ASSERT_TRUE(open());
    // The stale file is longer than the new document, so a save that did not replace it entirely
    // would leave a tail and make file_json fail below.
    test::write_file(temp_save_path(vault_json()), "stale half-written bytes that are longer than the new document " +
                                                       std::string(4096, 'x'));
    ok("vault_store", {{"section", "a"}, {"secret", 1}});
    EXPECT_FALSE(fs::exists(temp_save_path(vault_json())));
    EXPECT_TRUE(file_json()["secrets"].contains("a"));
}

TEST_F(StartupTest, VaultJsonThatIsAFolderCannotBeRead) {
    set_key(key_of_bytes(32));
    // A folder where vault.json must be makes the read fail with the OS error text.
    fs::create_directories(vault_json());
    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "io: Is a directory (os error 21)");
}

TEST_F(StartupTest, DataFolderThatCannotBeCreated) {
    set_key(key_of_bytes(32));
    // A file at home/Library blocks creation of the data folder below it. vault_path then reports
    // the same error, since it needs that folder.
    test::write_file(home.path() / "Library", "a file where a folder must go");
    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "io: Not a directory (os error 20)");
    EXPECT_EQ(fails("vault_path"), "io: Not a directory (os error 20)");
}

// The first document goes through the temporary file too: a crash mid-write cannot leave a torn vault.json.
TEST_F(StartupTest, FirstDocumentIsWrittenThroughTheTemporaryFile) {
    set_key(key_of_bytes(32));
    // With a folder at the temporary path, the first write fails and vault.json is never created.
    fs::create_directories(temp_save_path(vault_json()));
    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "io: Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(vault_json()));

    fs::remove(temp_save_path(vault_json()));
    ASSERT_TRUE(open());
    // The failed attempt drew stamp 1; this one draws stamp 2.
    EXPECT_EQ(file_text(), "{\n  \"version\": 1,\n  \"created_at\": \"2026-01-01T00:00:02+00:00\",\n"
                           "  \"updated_at\": \"2026-01-01T00:00:02+00:00\",\n  \"secrets\": {}\n}");
}

TEST_F(StartupTest, SetupLogsTheOutcome) {
    // The variable is unset only for this test's scope, and setup_app's outcome is read from the
    // log.
    test::ScopedEnv no_bridge("BRENIK_CLOUD_WS", std::nullopt);
    {
        log::Capture logs;
        ASSERT_TRUE(setup_app(harness->app));
        EXPECT_TRUE(logs.contains("INFO brenik_app_lib: P1 vault: ready"));
        EXPECT_EQ(ok("vault_list"), Json::array());
    }
    set_key(key_of_bytes(16));
    // fresh_state provides an unopened state, so setup_app runs again with the 16-byte key.
    fresh_state();
    log::Capture logs;
    ASSERT_TRUE(setup_app(harness->app));
    EXPECT_TRUE(logs.contains("ERROR brenik_app_lib: P1 vault init failed: invalid vault format: invalid master key length"));
    EXPECT_FALSE(logs.contains("P1 vault: ready"));
    // A failed vault start is logged as ERROR, yet setup_app still succeeds and the later start-up
    // steps still run.
    EXPECT_TRUE(logs.contains("P1 executor: ready"));  // start-up goes on
}

}  // namespace
}  // namespace brenik::vault::testing
