// The vault commands through the dispatcher, on an open vault.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "vault_fixture.h"

namespace brenik::vault::testing {
namespace {

class CommandsTest : public VaultTest {
protected:
    void SetUp() override {
        auto r = open();
        ASSERT_TRUE(r) << r.error().display();
    }
    Json meta(const std::string& section) {
        for (const auto& m : ok("vault_list"))
            if (m["section"] == section) return m;
        return Json();
    }
    std::vector<std::string> sections(const Json& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m["section"].get<std::string>());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(CommandsTest, StoredObjectComesBackWithSortedMembersAndDefaults) {
    // Members given b first: the stored plaintext keeps the program's sorted order.
    ok("vault_store", {{"section", "s1"}, {"secret", Json::parse(R"({"b":2,"a":1})")}});
    EXPECT_EQ(json::compact(ok("vault_get", {{"section", "s1"}})), R"({"a":1,"b":2})");
    auto m = meta("s1");
    EXPECT_EQ(m, (Json{{"section", "s1"}, {"label", "s1"}, {"context", ""}, {"tags", Json::array()},
                       {"service_type", ""}, {"created_at", FakeClock::stamp(2)}, {"updated_at", FakeClock::stamp(2)},
                       {"last_used_at", FakeClock::stamp(3)}}));
}

TEST_F(CommandsTest, ValuesOfEveryKindRoundTrip) {
    const std::vector<Json> values = {
        nullptr, true, 0, -7, 3.5, "", "text with \"quotes\" and ünïcødé ✓", Json::array(), Json::array({1, "two", nullptr}),
        Json::object(), Json::parse(R"({"user":"me","pass":"p","nested":{"z":[1,{"y":null}]}})"),
        std::string(100000, 'x'),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string section = "v" + std::to_string(i);
        ok("vault_store", {{"section", section}, {"secret", values[i]}});
        EXPECT_EQ(ok("vault_get", {{"section", section}}), values[i]) << values[i].dump();
    }
    restart();
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(ok("vault_get", {{"section", "v" + std::to_string(i)}}), values[i]) << "after restart";
}

TEST_F(CommandsTest, StoreWritesTheDocumentByteForByte) {
    ok("vault_store", {{"section", "github"}, {"secret", "tok"}, {"label", "GitHub \"main\""}, {"context", "ci"},
                       {"tags", {"dev", "git"}}, {"serviceType", "api"}});
    auto doc = file_json();
    const auto& e = doc["secrets"]["github"];
    std::string ct = e["ciphertext"], nonce = e["nonce"];
    EXPECT_EQ(nonce.size(), 16u);
    EXPECT_EQ(base64::decode(ct)->size(), std::string("\"tok\"").size() + 16);
    std::string t1 = FakeClock::stamp(1), t2 = FakeClock::stamp(2);
    EXPECT_EQ(file_text(), "{\n  \"version\": 1,\n  \"created_at\": \"" + t1 + "\",\n  \"updated_at\": \"" + t2 +
                               "\",\n  \"secrets\": {\n    \"github\": {\n      \"label\": \"GitHub \\\"main\\\"\",\n"
                               "      \"context\": \"ci\",\n      \"tags\": [\n        \"dev\",\n        \"git\"\n      ],\n"
                               "      \"service_type\": \"api\",\n      \"ciphertext\": \"" + ct + "\",\n"
                               "      \"nonce\": \"" + nonce + "\",\n      \"created_at\": \"" + t2 + "\",\n"
                               "      \"updated_at\": \"" + t2 + "\",\n      \"last_used_at\": null\n    }\n  }\n}");
    EXPECT_EQ(file_text().find(*stored_key()), std::string::npos);
}

TEST_F(CommandsTest, StoringAgainReplacesTheEntryWholeButKeepsCreatedAt) {
    ok("vault_store", {{"section", "s1"}, {"secret", 1}, {"label", "L"}, {"context", "C"}, {"tags", {"t"}},
                       {"serviceType", "S"}});
    ok("vault_get", {{"section", "s1"}});
    auto first = file_json()["secrets"]["s1"];
    ok("vault_store", {{"section", "s1"}, {"secret", 1}});

    auto m = meta("s1");
    EXPECT_EQ(m["label"], Json("s1"));
    EXPECT_EQ(m["context"], Json(""));
    EXPECT_EQ(m["tags"], Json::array());
    EXPECT_EQ(m["service_type"], Json(""));
    EXPECT_EQ(m["created_at"], Json(FakeClock::stamp(2)));
    EXPECT_EQ(m["updated_at"], Json(FakeClock::stamp(4)));
    EXPECT_EQ(m["last_used_at"], Json(nullptr));
    auto doc = file_json();
    EXPECT_EQ(doc["updated_at"], Json(FakeClock::stamp(4)));
    EXPECT_EQ(doc["created_at"], Json(FakeClock::stamp(1)));
    // The same value stored twice is sealed under a fresh nonce.
    EXPECT_NE(doc["secrets"]["s1"]["nonce"], first["nonce"]);
    EXPECT_NE(doc["secrets"]["s1"]["ciphertext"], first["ciphertext"]);
}

TEST_F(CommandsTest, StoreAndDeleteAreLogged) {
    log::Capture logs;
    ok("vault_store", {{"section", "s1"}, {"secret", "hunter2"}});
    ok("vault_delete", {{"section", "s1"}});
    const std::vector<std::string> expected = {
        "INFO brenik_app_lib::vault: vault: stored secret 's1'",
        "INFO brenik_app_lib::vault: vault: deleted secret 's1'",
    };
    EXPECT_EQ(logs.lines(), expected);
}

TEST_F(CommandsTest, DeleteRemovesTheEntryAndStampsTheDocument) {
    ok("vault_store", {{"section", "a"}, {"secret", 1}});
    ok("vault_store", {{"section", "b"}, {"secret", 2}});
    EXPECT_EQ(ok("vault_delete", {{"section", "a"}}), Json(nullptr));
    EXPECT_EQ(sections(ok("vault_list")), std::vector<std::string>{"b"});
    auto doc = file_json();
    EXPECT_FALSE(doc["secrets"].contains("a"));
    EXPECT_EQ(doc["updated_at"], Json(FakeClock::stamp(4)));
    EXPECT_EQ(fails("vault_get", {{"section", "a"}}), "secret not found: a");
}

struct AbsentCase {
    std::string cmd;
    Json args;
};

TEST_F(CommandsTest, AbsentSectionIsNotFound) {
    ok("vault_store", {{"section", "present"}, {"secret", 1}});
    const std::vector<AbsentCase> cases = {
        {"vault_get", {{"section", "x"}}},
        {"vault_delete", {{"section", "x"}}},
        {"vault_update_meta", {{"section", "x"}, {"label", "l"}}},
        {"vault_get", {{"section", ""}}},
    };
    std::string before = file_text();
    for (const auto& c : cases) {
        std::string section = c.args["section"];
        EXPECT_EQ(fails(c.cmd, c.args), "secret not found: " + section) << c.cmd;
    }
    EXPECT_EQ(file_text(), before);
}

TEST_F(CommandsTest, EmptySectionIsRefused) {
    EXPECT_EQ(fails("vault_store", {{"section", ""}, {"secret", 1}}), "invalid vault format: empty section name");
    EXPECT_EQ(ok("vault_list"), Json::array());
    EXPECT_FALSE(file_json()["secrets"].contains(""));
}

TEST_F(CommandsTest, GetRecordsTheUseWithoutStampingTheDocument) {
    ok("vault_store", {{"section", "s"}, {"secret", "v"}});
    std::string doc_updated = file_json()["updated_at"];
    ok("vault_get", {{"section", "s"}});
    auto doc = file_json();
    EXPECT_EQ(doc["secrets"]["s"]["last_used_at"], Json(FakeClock::stamp(3)));
    EXPECT_EQ(doc["secrets"]["s"]["updated_at"], Json(FakeClock::stamp(2)));
    EXPECT_EQ(doc["updated_at"], Json(doc_updated));
}

TEST_F(CommandsTest, UpdateMetaChangesOnlyWhatItIsGiven) {
    ok("vault_store", {{"section", "s"}, {"secret", "v"}, {"label", "L"}, {"context", "C"}, {"tags", {"a"}},
                       {"serviceType", "S"}});
    auto before = file_json();

    ok("vault_update_meta", {{"section", "s"}});
    auto m = meta("s");
    EXPECT_EQ(m["updated_at"], Json(FakeClock::stamp(3)));
    EXPECT_EQ(file_json()["secrets"]["s"]["updated_at"], Json(FakeClock::stamp(3)));  // saved
    EXPECT_EQ(m["label"], Json("L"));

    ok("vault_update_meta", {{"section", "s"}, {"label", ""}, {"tags", Json::array({"x", "y"})}, {"context", nullptr}});
    auto after = file_json();
    const auto& e = after["secrets"]["s"];
    EXPECT_EQ(e["label"], Json(""));
    EXPECT_EQ(e["tags"], Json({"x", "y"}));
    EXPECT_EQ(e["context"], Json("C"));
    EXPECT_EQ(e["service_type"], Json("S"));
    EXPECT_EQ(e["ciphertext"], before["secrets"]["s"]["ciphertext"]);
    EXPECT_EQ(e["created_at"], before["secrets"]["s"]["created_at"]);
    EXPECT_EQ(e["last_used_at"], Json(nullptr));
    EXPECT_EQ(after["updated_at"], before["updated_at"]);
    EXPECT_EQ(ok("vault_get", {{"section", "s"}}), Json("v"));
}

TEST_F(CommandsTest, UpdateMetaKeepsAtMost300Characters) {
    ok("vault_store", {{"section", "s"}, {"secret", 1}});
    struct Case {
        std::string context;
        std::string stored;
    };
    const std::string two_byte = "é";   // 2 bytes
    const std::string four_byte = "😀";  // 4 bytes
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::vector<Case> cases = {
        {std::string(301, 'a'), std::string(300, 'a')},
        {std::string(300, 'a'), std::string(300, 'a')},
        {times(two_byte, 300), times(two_byte, 300)},
        {times(two_byte, 301), times(two_byte, 300)},
        {std::string(299, 'a') + four_byte + "tail", std::string(299, 'a') + four_byte},
        {"", ""},
    };
    for (const auto& c : cases) {
        ok("vault_update_meta", {{"section", "s"}, {"context", c.context}});
        EXPECT_EQ(meta("s")["context"], Json(c.stored)) << c.context.size() << " bytes";
    }
}

TEST_F(CommandsTest, SearchMatchesLowerCasedFields) {
    ok("vault_store", {{"section", "a"}, {"secret", 1}, {"label", "notebook"}});
    ok("vault_store", {{"section", "b"}, {"secret", 1}, {"tags", {"Work", "Notes"}}});
    ok("vault_store", {{"section", "my-notes"}, {"secret", 1}});
    ok("vault_store", {{"section", "c"}, {"secret", 1}, {"context", "Personal NOTE"}});
    ok("vault_store", {{"section", "d"}, {"secret", 1}, {"serviceType", "NoteService"}});
    ok("vault_store", {{"section", "e"}, {"secret", 1}, {"label", "other"}, {"context", "nothing here"}});
    ok("vault_store", {{"section", "greek"}, {"secret", 1}, {"label", "ΟΔΟΣ"}});
    ok("vault_store", {{"section", "f"}, {"secret", 1}, {"label", "ÉCOLE"}});

    struct Case {
        std::string query;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"NOTE", {"a", "b", "c", "d", "my-notes"}},
        {"notes", {"b", "d", "my-notes"}},  // d: "NoteService"
        {" note", {"c"}},  // nothing is trimmed
        {"work", {"b"}},
        {"ΟΔΟΣ", {"greek"}},  // final sigma lower-cases to ς on both sides
        {"οδος", {"greek"}},
        {"école", {"f"}},
        {"zzz", {}},
        {"", {"a", "b", "c", "d", "e", "f", "greek", "my-notes"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sections(ok("vault_search", {{"query", c.query}})), c.found) << c.query;
    EXPECT_EQ(ok("vault_search", {{"query", "NOTEBOOK"}})[0],
              meta("a"));  // search answers the same metadata as the listing
}

TEST_F(CommandsTest, ListingsNeverCarryCiphertext) {
    ok("vault_store", {{"section", "s"}, {"secret", "v"}});
    for (const char* cmd : {"vault_list", "vault_search"}) {
        auto list = ok(cmd, {{"query", ""}});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_FALSE(list[0].contains("ciphertext"));
        EXPECT_FALSE(list[0].contains("nonce"));
    }
    EXPECT_EQ(ok("vault_list"), ok("vault_search", {{"query", ""}}));
}

TEST_F(CommandsTest, ListOfEmptyVaultIsEmpty) { EXPECT_EQ(ok("vault_list"), Json::array()); }

TEST_F(CommandsTest, FingerprintNamesTheKeyAndSurvivesRestarts) {
    auto fp = ok("vault_fingerprint");
    ASSERT_TRUE(fp.is_string());
    std::string text = fp;
    EXPECT_EQ(text.size(), 12u);
    EXPECT_EQ(text.back(), '=');

    // SHA-256 over the 27-byte label and the key, first 8 bytes.
    std::string input = "brenik-vault-fingerprint-v1" + *base64::decode(*stored_key());
    ASSERT_EQ(input.size(), 59u);
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(input.data(), input.size(), d, &n, EVP_sha256(), nullptr);
    EXPECT_EQ(text, base64::encode(std::string_view(reinterpret_cast<char*>(d), 8)));

    restart();
    EXPECT_EQ(ok("vault_fingerprint"), fp);
}

TEST_F(CommandsTest, PathNamesVaultJson) {
    EXPECT_EQ(ok("vault_path"), Json(vault_json().string()));
}

TEST_F(CommandsTest, ArgumentsAreDecodedBeforeTheVaultIsTouched) {
    struct Case {
        std::string cmd;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"vault_store", {{"section", "s"}},
         "invalid args `secret` for command `vault_store`: command vault_store missing required key secret"},
        {"vault_store", {{"secret", 1}},
         "invalid args `section` for command `vault_store`: command vault_store missing required key section"},
        {"vault_store", {{"section", "s"}, {"secret", 1}, {"tags", "notalist"}},
         "invalid args `tags` for command `vault_store`: invalid type: string \"notalist\", expected a sequence"},
        {"vault_store", {{"section", "s"}, {"secret", 1}, {"serviceType", 5}},
         "invalid args `serviceType` for command `vault_store`: invalid type: integer `5`, expected a string"},
        {"vault_search", Json::object(),
         "invalid args `query` for command `vault_search`: command vault_search missing required key query"},
        {"vault_get", {{"section", nullptr}},
         "invalid args `section` for command `vault_get`: invalid type: null, expected a string"},
        {"vault_update_meta", {{"section", "s"}, {"label", true}},
         "invalid args `label` for command `vault_update_meta`: invalid type: boolean `true`, expected a string"},
        {"vault_delete", Json::array({"s"}),
         "invalid args `section` for command `vault_delete`: command vault_delete missing required key section"},
    };
    ok("vault_store", {{"section", "s"}, {"secret", 1}});
    std::string before = file_text();
    for (const auto& c : cases) EXPECT_EQ(fails(c.cmd, c.args), c.error);
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(ok("vault_get", {{"section", "s"}}), Json(1));
}

TEST_F(CommandsTest, NullSecretAndNullOptionalsAreAccepted) {
    ok("vault_store", {{"section", "s"}, {"secret", nullptr}, {"label", nullptr}, {"tags", nullptr}});
    EXPECT_EQ(ok("vault_get", {{"section", "s"}}), Json(nullptr));
    EXPECT_EQ(meta("s")["label"], Json("s"));
}

TEST_F(CommandsTest, LockedVaultRefusesEverythingButPath) {
    set_key(key_of_bytes(16));
    fresh_state();
    ASSERT_FALSE(open());
    const std::vector<std::pair<std::string, Json>> cases = {
        {"vault_list", Json::object()},
        {"vault_search", {{"query", ""}}},
        {"vault_get", {{"section", "s"}}},
        {"vault_store", {{"section", "s"}, {"secret", 1}}},
        {"vault_store", {{"section", ""}, {"secret", 1}}},
        {"vault_delete", {{"section", "s"}}},
        {"vault_update_meta", {{"section", "s"}}},
        {"vault_fingerprint", Json::object()},
    };
    for (const auto& [cmd, args] : cases) EXPECT_EQ(fails(cmd, args), "locked: vault not unlocked yet") << cmd;
    EXPECT_EQ(ok("vault_path"), Json(vault_json().string()));
}

// ---- entries altered on disk between runs ----

struct TamperCase {
    std::string name;
    // Changes the stored entry (ciphertext, nonce) before the next start.
    std::function<void(std::string& ciphertext, std::string& nonce)> alter;
    std::string error;
    friend void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }
};

std::string flip_byte(const std::string& b64, std::size_t index_from_end) {
    std::string raw = *base64::decode(b64);
    raw[raw.size() - 1 - index_from_end] ^= 0x01;
    return base64::encode(raw);
}

class TamperTest : public CommandsTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(TamperTest, AlteredEntryIsRefused) {
    ok("vault_store", {{"section", "s"}, {"secret", Json::parse(R"({"user":"me","pass":"p"})")}});
    ok("vault_store", {{"section", "intact"}, {"secret", "fine"}});
    auto doc = file_json();
    std::string ct = doc["secrets"]["s"]["ciphertext"], nonce = doc["secrets"]["s"]["nonce"];
    GetParam().alter(ct, nonce);
    doc["secrets"]["s"]["ciphertext"] = ct;
    doc["secrets"]["s"]["nonce"] = nonce;
    test::write_file(vault_json(), doc.dump(2));

    restart();
    EXPECT_EQ(fails("vault_get", {{"section", "s"}}), GetParam().error);
    EXPECT_EQ(meta("s")["last_used_at"], Json(nullptr));
    EXPECT_EQ(ok("vault_get", {{"section", "intact"}}), Json("fine"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamperTest,
    ::testing::Values(
        TamperCase{"CiphertextByte", [](std::string& c, std::string&) { c = flip_byte(c, 20); }, "crypto error"},
        TamperCase{"TagByte", [](std::string& c, std::string&) { c = flip_byte(c, 0); }, "crypto error"},
        TamperCase{"NonceByte", [](std::string&, std::string& n) { n = flip_byte(n, 3); }, "crypto error"},
        TamperCase{"TagCutOff", [](std::string& c, std::string&) { c = base64::encode(base64::decode(c)->substr(0, 20)); },
                   "crypto error"},
        TamperCase{"ShorterThanTag", [](std::string& c, std::string&) { c = base64::encode(std::string(15, 'x')); },
                   "crypto error"},
        TamperCase{"EmptyCiphertext", [](std::string& c, std::string&) { c = ""; }, "crypto error"},
        TamperCase{"EightByteNonce", [](std::string&, std::string& n) { n = base64::encode(std::string(8, 'n')); },
                   "crypto error"},
        TamperCase{"CiphertextNotBase64", [](std::string& c, std::string&) { c[0] = '*'; }, "base64 decode error"},
        TamperCase{"CiphertextWithWhiteSpace", [](std::string& c, std::string&) { c.insert(4, " "); }, "base64 decode error"},
        TamperCase{"CiphertextUnpadded", [](std::string& c, std::string&) { c.erase(c.find_last_not_of('=') + 1); },
                   "base64 decode error"},
        TamperCase{"NonceNotBase64", [](std::string&, std::string& n) { n = "!!!!!!!!!!!!!!!!"; }, "base64 decode error"},
        // 11 bytes whose last character carries a stray low bit.
        TamperCase{"NonceStrayBits", [](std::string&, std::string& n) { n = n.substr(0, 14) + "B="; },
                   "base64 decode error"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CommandsTest, PlaintextThatIsNotJsonIsInvalidFormat) {
    // An entry sealed under the vault's own key whose plaintext is not a JSON value.
    auto sealed = seal(state->vault->key, "{not json");
    ASSERT_TRUE(sealed);
    auto doc = file_json();
    doc["secrets"]["bad"] = {{"label", "bad"},          {"ciphertext", sealed->ciphertext}, {"nonce", sealed->nonce},
                             {"created_at", "t"},       {"updated_at", "t"}};
    test::write_file(vault_json(), doc.dump());
    restart();
    EXPECT_EQ(fails("vault_get", {{"section", "bad"}}), "invalid vault format: key must be a string at line 1 column 2");
}

TEST_F(CommandsTest, EntryCopiedUnderAnotherSectionStillDecrypts) {
    ok("vault_store", {{"section", "orig"}, {"secret", "value"}, {"label", "Original"}});
    auto doc = file_json();
    doc["secrets"]["copy"] = doc["secrets"]["orig"];
    doc["secrets"]["copy"]["label"] = "Someone else";
    test::write_file(vault_json(), doc.dump());
    restart();
    EXPECT_EQ(ok("vault_get", {{"section", "copy"}}), Json("value"));
}

}  // namespace
}  // namespace brenik::vault::testing
