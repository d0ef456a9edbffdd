// A vault over a temporary HOME and an in-memory credential store, reached through the dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/base64.h"
#include "platform/credential_store.h"
#include "platform/json_reader.h"
#include "platform/log.h"
#include "platform/os.h"
#include "support/fixtures.h"
#include "vault/vault.h"

namespace brenik::vault::testing {

namespace fs = std::filesystem;

// Stamps that count up one second per call, so every "now" is distinct and predictable.
class FakeClock {
public:
    Clock clock() {
        return [this] { return stamp(++calls_); };
    }
    static std::string stamp(int n) { return fmt::format("2026-01-01T00:{:02}:{:02}+00:00", n / 60, n % 60); }
    int calls() const { return calls_; }

private:
    std::atomic<int> calls_{0};
};

// The Base64 text of an n-byte key.
inline std::string key_of_bytes(std::size_t n, char fill = 'k') { return base64::encode(std::string(n, fill)); }

class VaultTest : public ::testing::Test {
protected:
    VaultTest() { fresh_state(); }

    // A new program start: a fresh state on a fresh dispatcher, same HOME and same credential store.
    void fresh_state() {
        harness = std::make_unique<test::Harness>();
        state = std::make_shared<VaultState>(store, clock.clock());
        harness->app.manage(state);
    }
    std::expected<void, VaultError> open() { return init_vault(*state); }
    // Restarts and opens, failing the test when opening fails.
    void restart() {
        fresh_state();
        auto r = open();
        ASSERT_TRUE(r) << r.error().display();
    }

    test::Harness::Result call(const std::string& cmd, const Json& args = Json::object()) {
        return harness->call(cmd, args);
    }
    // Calls a command that must succeed and returns its value.
    Json ok(const std::string& cmd, const Json& args = Json::object()) {
        auto r = call(cmd, args);
        EXPECT_TRUE(r.ok) << cmd << " " << args.dump() << " -> " << r.value.dump();
        return r.value;
    }
    // Calls a command that must fail and returns its error text.
    std::string fails(const std::string& cmd, const Json& args = Json::object()) {
        auto r = call(cmd, args);
        EXPECT_FALSE(r.ok) << cmd << " " << args.dump() << " -> " << r.value.dump();
        return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
    }

    fs::path data_dir() const { return home.path() / "Library/Application Support/com.brenik.desktop"; }
    fs::path vault_json() const { return data_dir() / "vault.json"; }
    std::string file_text() const { return test::read_file(vault_json()); }
    Json file_json() const {
        auto v = json::parse_value(file_text());
        EXPECT_TRUE(v) << file_text();
        return v ? *v : Json();
    }
    void write_vault_json(std::string_view text) {
        fs::create_directories(data_dir());
        test::write_file(vault_json(), text);
    }
    std::optional<std::string> stored_key() const { return store->password(kKeyService, kKeyAccount); }
    void set_key(std::optional<std::string> b64) { store->set_password(kKeyService, kKeyAccount, std::move(b64)); }

    test::TempHome home;
    std::shared_ptr<credentials::MemoryStore> store = std::make_shared<credentials::MemoryStore>();
    FakeClock clock;
    std::unique_ptr<test::Harness> harness;
    std::shared_ptr<VaultState> state;
};

}  // namespace brenik::vault::testing
