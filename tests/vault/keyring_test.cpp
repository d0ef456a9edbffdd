// The vault against a real Secret Service (scripts/test.sh runs a private bus with an unlocked keyring).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "vault_fixture.h"

namespace brenik::vault::testing {
namespace {

// Why there is no session bus to talk to, or nullopt when there is one. Never autolaunches a bus.
std::optional<std::string> no_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !fs::exists(fs::path(runtime) / "bus"))
            return "no session bus (DBUS_SESSION_BUS_ADDRESS unset); scripts/test.sh provides one";
    } else if (std::string_view(address).starts_with("disabled:")) {
        return "session bus disabled";
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string why = std::string("session bus unreachable: ") + (error ? error->message : "unknown");
        if (error) g_error_free(error);
        return why;
    }
    g_object_unref(bus);
    return std::nullopt;
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = no_session_bus()) GTEST_SKIP() << *why;
        have_bus = true;
    }
    void TearDown() override {
        if (have_bus) (void)keyring->remove(kKeyService, kKeyAccount);
    }
    bool have_bus = false;
    // A schema of this run alone, so parallel runs and the program's own item are left alone.
    std::string schema = "com.brenik.desktop.test.p" + std::to_string(::getpid());
    std::shared_ptr<credentials::LibsecretStore> keyring = std::make_shared<credentials::LibsecretStore>(schema);
    test::TempHome home;
};

TEST_F(KeyringTest, StoreReportsMissingItemThenReadsWhatWasStored) {
    auto missing = keyring->read("com.brenik.desktop.test", "nobody");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);

    ASSERT_TRUE(keyring->store(kKeyService, kKeyAccount, "first"));
    ASSERT_TRUE(keyring->store(kKeyService, kKeyAccount, "second"));  // replaces, no duplicate
    auto read = keyring->read(kKeyService, kKeyAccount);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(*read);
    EXPECT_EQ((*read)->str(), "second");

    // Another schema does not see this item.
    credentials::LibsecretStore other(schema + ".other");
    auto unseen = other.read(kKeyService, kKeyAccount);
    ASSERT_TRUE(unseen);
    EXPECT_FALSE(*unseen);
}

TEST_F(KeyringTest, VaultCreatesReadsAndReusesTheKey) {
    std::string fingerprint;
    {
        test::Harness h;
        auto state = std::make_shared<VaultState>(keyring);
        h.app.manage(state);
        log::Capture logs;
        auto opened = init_vault(*state);
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_TRUE(logs.contains("vault: master key generated and stored in OS keychain"));

        auto item = keyring->read(kKeyService, kKeyAccount);
        ASSERT_TRUE(item && *item);
        EXPECT_EQ((*item)->str().size(), 44u);
        EXPECT_EQ(base64::decode((*item)->str())->size(), 32u);

        ASSERT_TRUE(h.call("vault_store", {{"section", "s"}, {"secret", {{"pw", "x"}}}}).ok);
        fingerprint = h.call("vault_fingerprint").value;
    }
    {
        test::Harness h;
        auto state = std::make_shared<VaultState>(std::make_shared<credentials::LibsecretStore>(schema));
        h.app.manage(state);
        log::Capture logs;
        auto opened = init_vault(*state);
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_FALSE(logs.contains("master key generated"));
        EXPECT_EQ(h.call("vault_fingerprint").value, Json(fingerprint));
        auto got = h.call("vault_get", {{"section", "s"}});
        EXPECT_TRUE(got.ok);
        EXPECT_EQ(got.value, (Json{{"pw", "x"}}));
    }
}

// The headless program opens its vault through the Secret Service.
TEST_F(KeyringTest, HeadlessProgramKeepsItsKeyAcrossStarts) {
    auto start = [] {
        test::Driver d;
        auto reply = d.request(1, "vault_fingerprint");
        d.close_input();
        d.wait_exit();
        EXPECT_NE(d.stderr_text().find("P1 vault: ready"), std::string::npos) << d.stderr_text();
        return reply;
    };
    start();  // makes the program's item when it does not exist yet
    auto first = start();
    auto second = start();
    ASSERT_EQ(first["ok"], Json(true)) << first.dump();
    EXPECT_EQ(first["value"].get<std::string>().size(), 12u);
    EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace brenik::vault::testing
