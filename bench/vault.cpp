// Vault commands against one vault of 1,000 small secrets, beside the cost of writing the same final
// vault.json once with the atomic save: the ratio shows what rewriting the whole file costs per change.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <vector>

#include "lib/dispatcher.h"
#include "platform/credential_store.h"
#include "platform/json.h"
#include "platform/json_reader.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "vault/vault.h"

using namespace brenik;
using Clock = std::chrono::steady_clock;

namespace {

// Secrets stored, and also the number of vault_get calls timed.
constexpr int kSecrets = 1000;

// Takes the samples by value so sorting leaves the caller's copy alone; the vector must be
// non-empty, and with 101 samples it returns index 50, the exact middle.
double median_us(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time of one call of fn, in microseconds on the steady clock.
double time_us(const std::function<void()>& fn) {
    auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// The vault commands are synchronous: they answer inside the dispatch call, so no loop is needed.
struct QuietShell : Shell {
    // Posted work runs inline on the caller's thread and emitted events are dropped, so anything a
    // command posts finishes before dispatch returns.
    int run(ShellHooks) override { return 0; }
    void emit(std::string, std::string) override {}
    void post(std::move_only_function<void()> fn) override { fn(); }
    void exit(int) override {}
};

}  // namespace

int main() {
    // mkdtemp rewrites the XXXXXX in place, so the buffer then names the created directory; HOME
    // points there, and remove_all deletes it at the end.
    char home_template[] = "/tmp/brenik-bench-vault-XXXXXX";
    if (!mkdtemp(home_template)) return 1;
    const std::filesystem::path home = home_template;
    setenv("HOME", home.c_str(), 1);
    log::set_filter("warn");  // one info line per store would dominate

    QuietShell shell;
    rt::Runtime runtime(1);
    App app(shell, runtime);
    // The vault state uses a MemoryStore and is registered with the app before init_vault and
    // before any command is dispatched.
    auto state = std::make_shared<vault::VaultState>(std::make_shared<credentials::MemoryStore>());
    app.manage(state);
    if (auto r = vault::init_vault(*state); !r) {
        fmt::print(stderr, "init_vault: {}\n", r.error().display());
        return 1;
    }
    // Dispatches one command with the start page as its origin and captures the reply by
    // reference; a failed reply prints its error and exits with status 1, so every timing below is
    // of a successful call.
    auto call = [&](const char* cmd, const Json& args) {
        Reply reply;
        handle_program_request(app, Request{cmd, Payload(args), "brenik://localhost/index.html",
                                            [&reply](Reply r) { reply = std::move(r); }});
        if (!reply.ok) {
            fmt::print(stderr, "{} failed: {}\n", cmd, reply.json);
            std::exit(1);
        }
        return reply;
    };
    // Parses a reply and counts its top-level elements: the entries listed or the search hits.
    auto count = [](const Reply& r) { return json::parse_value(r.json)->size(); };
    // Zero-padded names keep sections distinct and ordered, e.g. 7 gives "service-0007".
    auto section = [](int i) { return fmt::format("service-{:04}", i); };

    std::vector<double> store, get, list, search;
    for (int i = 0; i < kSecrets; ++i) {
        // Every field varies with the index; tags alternate "even" and "odd" by parity.
        Json args = {{"section", section(i)},
                     {"secret", {{"user", fmt::format("user{}", i)}, {"password", fmt::format("pw-{:08x}", i * 2654435761u)}}},
                     {"label", fmt::format("Account {}", i)},
                     {"tags", {"bench", i % 2 ? "odd" : "even"}},
                     {"serviceType", "login"}};
        store.push_back(time_us([&] { call("vault_store", args); }));
    }
    for (int i = 0; i < kSecrets; ++i) get.push_back(time_us([&] { call("vault_get", {{"section", section(i)}}); }));
    Reply last;
    // 101 runs give a single middle sample for the median; only the last reply is kept for
    // counting.
    for (int i = 0; i < 101; ++i) list.push_back(time_us([&] { last = call("vault_list", Json::object()); }));
    const std::size_t listed = count(last);
    for (int i = 0; i < 101; ++i) search.push_back(time_us([&] { last = call("vault_search", {{"query", "ACCOUNT 99"}}); }));
    const std::size_t found = count(last);

    // The final document written once, bytes and save pattern as every command uses.
    std::filesystem::path path;
    std::size_t bytes = 0;
    std::vector<double> write_once;
    {
        // The shared lock keeps the vault's path and file stable while they are read, serialized
        // and saved 101 times.
        std::shared_lock lock(state->mutex);
        path = state->vault->path;
        // The serialized size is what the report prints as the vault.json size.
        bytes = vault::serialize_vault_file(state->vault->file).size();
        for (int i = 0; i < 101; ++i)
            write_once.push_back(time_us([&] { (void)vault::save_vault(path, state->vault->file); }));
    }

    // The store and get medians are printed as multiples of this single-write median.
    double w = median_us(write_once);
    fmt::print("vault of {} small secrets, vault.json {} bytes (medians per call)\n", kSecrets, bytes);
    fmt::print("  vault_store   {:10.1f} us  ({:.2f}x the one-time write)\n", median_us(store), median_us(store) / w);
    fmt::print("  vault_get     {:10.1f} us  ({:.2f}x)\n", median_us(get), median_us(get) / w);
    fmt::print("  vault_list    {:10.1f} us  ({} entries)\n", median_us(list), listed);
    fmt::print("  vault_search  {:10.1f} us  ({} found)\n", median_us(search), found);
    fmt::print("  write vault.json once with the save pattern {:10.1f} us\n", w);
    // The runtime is shut down before the temporary home is removed.
    runtime.shutdown();
    std::filesystem::remove_all(home);
    return 0;
}
