// The headless driver is killed with SIGKILL at random moments while it stores secrets and grants
// paths. After every kill both stores must parse, hold every acknowledged change, hold nothing but a
// prefix of the calls sent, and the vault must open again with its key.
#include <signal.h>

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <set>

#include "platform/json_reader.h"
#include "support/fixtures.h"

namespace brenik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int iterations() {
    const char* v = std::getenv("BRENIK_CRASH_ITERATIONS");
    return v ? std::max(1, std::atoi(v)) : 25;
}

bool keyring_available() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

fs::path app_data(const fs::path& home) { return home / "Library" / "Application Support" / "com.brenik.desktop"; }

std::set<std::string> vault_sections(const fs::path& home) {
    auto doc = json::parse_value(test::read_file(app_data(home) / "vault.json"));
    EXPECT_TRUE(doc) << "vault.json does not parse: " << (doc ? "" : doc.error().display());
    std::set<std::string> out;
    if (doc)
        for (auto it = (*doc)["secrets"].begin(); it != (*doc)["secrets"].end(); ++it) out.insert(it.key());
    return out;
}

std::set<std::string> granted_paths(const fs::path& home) {
    auto doc = json::parse_value(test::read_file(app_data(home) / "path_grants.json"));
    EXPECT_TRUE(doc) << "path_grants.json does not parse: " << (doc ? "" : doc.error().display());
    std::set<std::string> out;
    if (doc)
        for (const auto& g : (*doc)["grants"]) out.insert(g["path"].get<std::string>());
    return out;
}

// The names present must be exactly the first k of `sent`, for some k covering every acknowledged one.
void expect_prefix(const std::set<std::string>& present, const std::vector<std::string>& sent,
                   const std::set<std::string>& acked, const char* what) {
    std::size_t k = 0;
    while (k < sent.size() && present.count(sent[k])) ++k;
    for (std::size_t i = k; i < sent.size(); ++i) EXPECT_FALSE(present.count(sent[i])) << what << " not a prefix: " << sent[i];
    for (const auto& a : acked) EXPECT_TRUE(present.count(a)) << what << " lost an acknowledged change: " << a;
}

TEST(CrashSafety, KilledAtRandomMomentsTheStoresStayWhole) {
    if (!keyring_available()) GTEST_SKIP() << "needs a session bus with an unlocked keyring (scripts/test.sh)";
    test::TempHome home;
    std::mt19937 rng(12345);
    std::vector<std::string> sent_sections, sent_paths;
    std::set<std::string> acked_sections, acked_paths;
    int serial = 0;

    for (int round = 0; round < iterations(); ++round) {
        {
            test::Driver d;
            // Start-up (key from the keyring, both files read) ends before the first request is served.
            auto ready = d.request("ready", "vault_path");
            ASSERT_EQ(ready["ok"], true) << ready;
            // Each round sends a burst of calls and kills the driver somewhere inside it.
            int calls = 40;
            std::vector<std::pair<std::string, std::string>> ids;  // id → name (section or path)
            for (int i = 0; i < calls; ++i, ++serial) {
                std::string id = std::to_string(serial);
                if (serial % 2 == 0) {
                    std::string section = "s" + id;
                    sent_sections.push_back(section);
                    d.send(Json{{"id", id}, {"cmd", "vault_store"},
                                {"args", {{"section", section}, {"secret", {{"n", serial}}}}}});
                    ids.emplace_back(id, "vault:" + section);
                } else {
                    fs::path dir = home.path() / "granted" / id;
                    fs::create_directories(dir);
                    std::string path = fs::canonical(dir).string();
                    sent_paths.push_back(path);
                    d.send(Json{{"id", id}, {"cmd", "files_grant_path"},
                                {"args", {{"path", path}, {"scope", "read"}}}});
                    ids.emplace_back(id, "path:" + path);
                }
            }
            auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 30000);
            while (std::chrono::steady_clock::now() < deadline) {
                auto line = d.next(std::chrono::milliseconds(1));
                if (line && line->contains("id") && (*line)["ok"] == true) {
                    std::string id = (*line)["id"];
                    for (auto& [sid, name] : ids)
                        if (sid == id) {
                            if (name.starts_with("vault:")) acked_sections.insert(name.substr(6));
                            else acked_paths.insert(name.substr(5));
                        }
                }
            }
            kill(d.pid(), SIGKILL);
            d.wait_exit();
        }
        if (!fs::exists(app_data(home.path()) / "vault.json")) continue;  // killed before the vault opened
        expect_prefix(vault_sections(home.path()), sent_sections, acked_sections, "vault.json");
        if (fs::exists(app_data(home.path()) / "path_grants.json"))
            expect_prefix(granted_paths(home.path()), sent_paths, acked_paths, "path_grants.json");
        if (HasFailure()) return;
        // Keep only what is on disk as the history the next round builds on.
        auto sections = vault_sections(home.path());
        std::erase_if(sent_sections, [&](const std::string& s) { return !sections.count(s); });
        auto paths = granted_paths(home.path());
        std::erase_if(sent_paths, [&](const std::string& p) { return !paths.count(p); });
    }

    // The rounds must have exercised both stores, or the test proves nothing.
    EXPECT_FALSE(acked_sections.empty());
    EXPECT_FALSE(acked_paths.empty());
    std::cout << "acknowledged: " << acked_sections.size() << " secrets, " << acked_paths.size() << " grants\n";

    // The vault opens with its key and lists what the files hold.
    test::Driver d;
    auto reply = d.request("final", "vault_list");
    ASSERT_EQ(reply["ok"], true) << reply;
    std::set<std::string> listed;
    for (const auto& entry : reply["value"]) listed.insert(entry["section"].get<std::string>());
    EXPECT_EQ(listed, vault_sections(home.path()));
}

}  // namespace
}  // namespace brenik
