// Executor figures, side by side in one run:
//   1. exec of `true` through the dispatcher against spawning `$SHELL -c true` and waiting (median of 200)
//   2. exec_stream of `seq 1 1000000` into a counting event sink in this process (events per second)
//   3. the same through build/brenik-headless's standard output (events per second)
//   4. 100 concurrent streams of `seq 1 10000`, each ending with its end event
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "executor/executor.h"
#include "lib/dispatcher.h"
#include "platform/log.h"

extern char** environ;

using namespace brenik;
using Clock = std::chrono::steady_clock;

namespace {

// Converts a steady_clock duration to fractional milliseconds.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Upper middle of the sorted values; the vector must not be empty, and each caller passes 200
// values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Counts events; remembers which streams have ended.
class CountingShell : public Shell {
public:
    int run(ShellHooks) override { return 0; }
    // Names ending in "/done" count ended streams under the mutex and wake waiters. Every other
    // event is a data event, counted with a relaxed atomic because only the total is read.
    void emit(std::string name, std::string) override {
        if (name.ends_with("/done")) {
            std::lock_guard lock(mu_);
            ++done_;
            cv_.notify_all();
        } else {
            data_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Posted work runs at once on the caller's thread, with no event loop.
    void post(std::move_only_function<void()> fn) override { fn(); }
    void exit(int) override {}

    // True when at least n streams ended within the timeout; counts carry over until reset.
    bool wait_done(std::size_t n, std::chrono::seconds timeout) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return done_ >= n; });
    }
    // Zeroes both counters between phases so each phase counts only its own streams.
    void reset() {
        std::lock_guard lock(mu_);
        done_ = 0;
        data_ = 0;
    }
    std::size_t data() const { return data_.load(); }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t done_ = 0;
    std::atomic<std::size_t> data_{0};
};

// Blocks on the future until the reply callback fires, whichever thread it fires on, then parses
// the reply's JSON. The request claims the index.html origin.
Json call(App& app, const std::string& cmd, Json args) {
    std::promise<Reply> p;
    auto f = p.get_future();
    handle_program_request(app, Request{cmd, Payload(std::move(args)), "brenik://localhost/index.html",
                                        [&p](Reply r) { p.set_value(std::move(r)); }});
    Reply r = f.get();
    return Json::parse(r.json);
}

// When exec_stream asks for confirmation, the pending id is approved at once; the result is the
// streamId from whichever reply came last.
std::string start_stream(App& app, const std::string& command) {
    Json r = call(app, "exec_stream", {{"command", command}});
    if (r["status"] == "pending_confirm") r = call(app, "confirm_stream", {{"pendingId", r["pendingId"]}, {"approved", true}});
    return r["streamId"].get<std::string>();
}

// posix_spawnp searches PATH for the shell. The time covers spawn plus wait and is -1 if spawning
// fails.
double spawn_direct(const std::string& shell) {
    const char* argv[] = {shell.c_str(), "-c", "true", nullptr};
    auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, shell.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int st;
    waitpid(pid, &st, 0);
    return ms(Clock::now() - t0);
}

// Streams `seq 1 n` through brenik-headless and counts event lines on its standard output.
double headless_events_per_second(const char* exe, long n, long* counted) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(exe), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) return 0;

    // `(void)!` discards write's result without a warning; a short or failed write is not retried.
    auto send = [&](const std::string& line) { (void)!write(in[1], line.data(), line.size()); };
    std::string buf;
    char chunk[1 << 16];
    // Returns the whole line that contains `needle`, dropping everything up to its end from `buf`,
    // or an empty string at end-of-file.
    auto read_until = [&](const std::string& needle) -> std::string {
        for (;;) {
            auto at = buf.find(needle);
            if (at != std::string::npos) {
                auto nl = buf.find('\n', at);
                if (nl != std::string::npos) {
                    auto start = buf.rfind('\n', at);
                    start = start == std::string::npos ? 0 : start + 1;
                    std::string line = buf.substr(start, nl - start);
                    buf.erase(0, nl + 1);
                    return line;
                }
            }
            ssize_t r = read(out[0], chunk, sizeof chunk);
            if (r <= 0) return {};
            buf.append(chunk, static_cast<std::size_t>(r));
        }
    };
    send(R"({"id":1,"cmd":"exec_stream","args":{"command":"seq 1 )" + std::to_string(n) + "\"}}\n");
    std::string reply = read_until("\"id\":1");
    auto pid_at = reply.find("cmd_");
    // The pending id runs from "cmd_" up to the next quote in the reply line.
    std::string pending = reply.substr(pid_at, reply.find('"', pid_at) - pid_at);
    buf.clear();

    // The clock starts before the confirmation, so the rate includes the stream's start.
    auto t0 = Clock::now();
    send(R"({"id":2,"cmd":"confirm_stream","args":{"pendingId":")" + pending + R"(","approved":true}})" "\n");
    long lines = 0;
    bool done = false;
    std::string tail;
    while (!done) {
        ssize_t r = read(out[0], chunk, sizeof chunk);
        if (r <= 0) break;
        for (ssize_t i = 0; i < r; ++i)
            if (chunk[i] == '\n') ++lines;
        tail.append(chunk, static_cast<std::size_t>(r));
        // `tail` keeps recent output so "/done\"" is found even when it spans two reads; it is cut
        // to its last 256 bytes once it passes 4096.
        if (tail.find("/done\"") != std::string::npos) done = true;
        if (tail.size() > 4096) tail.erase(0, tail.size() - 256);
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    close(in[1]);
    int st;
    waitpid(pid, &st, 0);
    close(out[0]);
    *counted = lines - 2;  // the reply and the end event
    return static_cast<double>(*counted) / secs;
}

}  // namespace

int main() {
    log::set_filter("warn");
    // A write to a headless child that has exited then returns an error instead of ending the
    // benchmark.
    signal(SIGPIPE, SIG_IGN);
    CountingShell shell;
    rt::Runtime runtime;
    App app(shell, runtime);
    app.manage(std::make_shared<executor::ExecutorState>());
    const std::string sh = executor::user_shell();

    // 1. Blocking exec against a bare spawn, interleaved so drift hits both alike.
    std::vector<double> via_exec, direct;
    // Ten warm-up pairs before timing; their results are discarded.
    for (int i = 0; i < 10; ++i) call(app, "exec", {{"command", "true"}}), spawn_direct(sh);
    for (int i = 0; i < 200; ++i) {
        auto t0 = Clock::now();
        Json r = call(app, "exec", {{"command", "true"}});
        via_exec.push_back(ms(Clock::now() - t0));
        if (r["exit_code"] != 0) std::fprintf(stderr, "exec true failed: %s\n", r.dump().c_str());
        direct.push_back(spawn_direct(sh));
    }
    double m_exec = median(via_exec), m_direct = median(direct);
    std::printf("exec `true` via dispatcher:  median %.3f ms\n", m_exec);
    std::printf("spawn `%s -c true` + wait: median %.3f ms\n", sh.c_str(), m_direct);
    std::printf("ratio:                        %.2f (goal <= 1.25)\n\n", m_exec / m_direct);

    // 2. One large stream into the counting sink.
    shell.reset();
    auto t0 = Clock::now();
    start_stream(app, "seq 1 1000000");
    // On timeout the rate is still printed, using whatever data events had been counted.
    if (!shell.wait_done(1, std::chrono::seconds(120))) std::printf("stream did not end\n");
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("exec_stream `seq 1 1000000`, in process: %zu events in %.3f s = %.0f events/s (goal >= 1,000,000)\n",
                shell.data(), secs, static_cast<double>(shell.data()) / secs);

    // 3. Through the headless driver's standard output.
    long counted = 0;
    double rate = headless_events_per_second(BRENIK_HEADLESS_PATH, 1000000, &counted);
    std::printf("exec_stream `seq 1 1000000`, headless stdout: %ld events, %.0f events/s (goal >= 500,000)\n\n", counted,
                rate);

    // 4. Many streams at once.
    shell.reset();
    t0 = Clock::now();
    for (int i = 0; i < 100; ++i) start_stream(app, "seq 1 10000");
    // Each of the 100 streams must send its own end event; the data count covers every stream
    // together.
    bool all = shell.wait_done(100, std::chrono::seconds(120));
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("100 concurrent streams of `seq 1 10000`: %s, %zu data events in %.3f s (%.0f events/s)\n",
                all ? "all 100 ended" : "NOT ALL ENDED", shell.data(), secs, static_cast<double>(shell.data()) / secs);
    runtime.shutdown();
    return all ? 0 : 1;
}
