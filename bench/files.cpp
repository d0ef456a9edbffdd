// File access benchmark: a recursive file_list over a generated tree of 20,000 entries against
// `find -printf` over the same tree, and file_read_bytes of a 10 MiB file.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/files.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Drops every event and runs posted work inline, which is enough for commands that answer without
// events.
struct NullShell : brenik::Shell {
    int run(brenik::ShellHooks) override { return 0; }
    void emit(std::string, std::string) override {}
    void post(std::move_only_function<void()> fn) override { fn(); }
    void exit(int) override {}
};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Upper middle of the sorted values; both callers pass seven runs, so this is index 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Calls a command and returns the length of its reply (fails loudly on an error reply).
std::size_t call(brenik::App& app, const std::string& cmd, const brenik::Json& args) {
    // The reply is read right after handle_program_request returns, so this relies on the callback
    // having run by then.
    brenik::Reply reply;
    brenik::Request req{cmd, brenik::Payload(args), "brenik://localhost/index.html",
                        [&reply](brenik::Reply r) { reply = std::move(r); }};
    brenik::handle_program_request(app, std::move(req));
    if (!reply.ok) {
        std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(), reply.json.c_str());
        std::exit(1);
    }
    return reply.json.size();
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/brenik-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path home = tmpl;
    // The files module and the test tree both live under this temporary HOME, which is removed at
    // the end.
    setenv("HOME", home.c_str(), 1);

    NullShell shell;
    brenik::rt::Runtime runtime(1);
    brenik::App app(shell, runtime);
    brenik::files::init_files(app);
    // Without FilesState after init_files, the benchmark exits with status 1 before building the
    // tree.
    if (!app.state<brenik::files::FilesState>()) return 1;

    // 20 folders × 9 folders × 110 files = 20,000 entries.
    fs::path tree = home / "Documents" / "Brenik" / "tree";
    // 20 top folders, 180 subfolders and 19,800 files make 20,000 entries.
    std::size_t entries = 0;
    for (int a = 0; a < 20; ++a) {
        fs::path top = tree / fmt::format("top{:02}", a);
        fs::create_directories(top);
        ++entries;
        for (int b = 0; b < 9; ++b) {
            fs::path sub = top / fmt::format("sub{}", b);
            fs::create_directory(sub);
            ++entries;
            for (int c = 0; c < 110; ++c) {
                std::ofstream(sub / fmt::format("file{:03}.txt", c)) << "content " << c;
                ++entries;
            }
        }
    }

    const int runs = 7;
    std::vector<double> list_ms, find_ms;
    std::size_t reply_bytes = 0;
    // Prints path, size and modification time for every entry, roughly what a listing gathers, and
    // discards the output so only the traversal is timed.
    std::string find_cmd = fmt::format("find '{}' -printf '%p %s %T@\\n' > /dev/null", tree.string());
    for (int k = 0; k < runs; ++k) {
        auto t0 = Clock::now();
        // Only the last run's reply size is kept for the report.
        reply_bytes = call(app, "file_list", {{"path", tree.string()}, {"recursive", true}});
        list_ms.push_back(ms_since(t0));
        t0 = Clock::now();
        if (std::system(find_cmd.c_str()) != 0) return 1;
        find_ms.push_back(ms_since(t0));
    }
    double l = median(list_ms), f = median(find_ms);
    std::printf("recursive file_list of %zu entries: %.1f ms (reply %.1f MiB), find -printf: %.1f ms, ratio %.2f (goal <= 10)\n",
                entries, l, reply_bytes / 1048576.0, f, l / f);

    // 10 MiB of varied bytes.
    fs::path big = home / "Documents" / "Brenik" / "big.bin";
    {
        std::string data(10 * 1024 * 1024, '\0');
        // Each byte is derived from its index, so the file is not one repeated value.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
        std::ofstream(big, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::vector<double> read_ms;
    for (int k = 0; k < runs; ++k) {
        auto t0 = Clock::now();
        // Only the bare name is passed; the file written above lies in Documents/Brenik under the
        // temporary HOME.
        reply_bytes = call(app, "file_read_bytes", {{"path", "big.bin"}});
        read_ms.push_back(ms_since(t0));
    }
    double r = median(read_ms);
    // Throughput is 10 MiB over the median time: 50 ms gives 200 MiB/s.
    std::printf("file_read_bytes of 10 MiB: %.1f ms, %.1f MiB/s (reply %.1f MiB)\n", r, 10.0 / (r / 1000.0),
                reply_bytes / 1048576.0);

    runtime.shutdown();
    fs::remove_all(home);
    return 0;
}
