/*
 * Provides test fixtures for running brenik code. Temporary directories are removed on
 * destruction. Environment overrides are restored on destruction, and TempHome and FakeTools build
 * on them to redirect HOME, the XDG directories and PATH. TestShell records emitted events under a
 * mutex, and its condition variable lets tests block until a predicate on the events holds.
 * Harness sends in-process requests through handle_program_request and turns the reply callback
 * into a future. Driver spawns the headless binary with piped stdin and stdout, writes
 * newline-delimited JSON to it, and reads JSON lines back, keeping a backlog of lines that earlier
 * waits skipped.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/json_reader.h"

// Driver copies the whole parent environment from this array before applying its overrides.
extern char** environ;

namespace brenik::test {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer from data().
    std::string tmpl = (fs::temp_directory_path() / "brenik-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // old_ stays empty when the variable was unset, so the destructor unsets it rather than
    // setting it to an empty string.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    // Overrides of the same name only restore correctly when destroyed in reverse order of
    // creation.
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

// These initialisers read dir_.path(), so dir_ must be declared before these members in the class.
TempHome::TempHome()
    : home_("HOME", dir_.path().string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / ".config").string()),
      data_("XDG_DATA_HOME", (dir_.path() / ".local/share").string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / ".cache").string()) {}

FakeTools::FakeTools() {
    const char* old = std::getenv("PATH");
    // Prepending makes scripts in dir_ shadow real tools. If PATH is unset, /usr/bin:/bin is used
    // as the rest.
    path_.emplace("PATH", dir_.path().string() + ":" + (old ? old : "/usr/bin:/bin"));
}

void FakeTools::add(const std::string& name, const std::string& body) {
    auto p = dir_.path() / name;
    // For example, add("git", "exit 1") writes "#!/bin/sh\nexit 1\n".
    write_file(p, "#!/bin/sh\n" + body + "\n");
    // This is mode 0755, so the script can be run through PATH lookup.
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

std::string read_file(const fs::path& p) {
    // A missing file leaves nothing to copy, so the result is an empty string.
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, std::string_view content) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool process_alive(int pid) {
    if (pid <= 0) return false;
    std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    // A vanished process has no stat file, so the read comes back empty.
    if (stat.empty()) return false;
    // The state follows the parenthesised command name, which may itself hold ") ".
    auto close = stat.rfind(')');
    // For "12 (a) b) S ...", rfind finds the last ')' and close + 2 is 'S'. Zombie (Z) and dead
    // (X) count as not alive. An unexpected layout is reported as alive.
    return close == std::string::npos || close + 2 >= stat.size() || (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // The predicate is checked once more at the deadline, so a condition that became true
        // during the last sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void TestShell::emit(std::string name, std::string payload_json) {
    auto parsed = json::parse_value(payload_json);
    std::lock_guard lock(mu_);
    // An unparseable payload is stored as a marker string instead of being dropped, so event
    // counts stay right.
    events_.push_back({std::move(name), parsed ? *parsed : Json("<unparseable payload>")});
    // This wakes every wait_for caller so it can re-test its predicate.
    cv_.notify_all();
}

std::vector<TestShell::Event> TestShell::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<Json> TestShell::payloads(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e.payload);
    return out;
}

bool TestShell::wait_for(const std::function<bool(const std::vector<Event>&)>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The predicate runs under the lock at the start and on each wakeup. The result is false if it
    // still fails at the timeout.
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
}

void TestShell::clear() {
    std::lock_guard lock(mu_);
    events_.clear();
}

// app takes references to shell and runtime, so both must be declared before app.
Harness::Harness() : runtime(2), app(shell, runtime) {}
Harness::~Harness() { runtime.shutdown(); }

Harness::Result Harness::call_payload(const std::string& cmd, Payload payload, std::chrono::milliseconds timeout) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    // The promise is shared so the callback stays valid if the reply arrives after this call has
    // returned on timeout.
    Request req{cmd, std::move(payload), "brenik://localhost/index.html",
                [promise](Reply r) { promise->set_value(std::move(r)); }};
    handle_program_request(app, std::move(req));
    // A timeout becomes a failed Result with a marker string instead of an exception.
    if (future.wait_for(timeout) != std::future_status::ready) return {false, Json("<test: no reply in time>")};
    Reply r = future.get();
    auto v = json::parse_value(r.json);
    return {r.ok, v ? *v : Json("<test: reply is not JSON: " + r.json + ">")};
}

Harness::Result Harness::call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
    return call_payload(cmd, Payload(args), timeout);
}

Harness::Result Harness::call_bytes(const std::string& cmd, Bytes bytes, std::chrono::milliseconds timeout) {
    return call_payload(cmd, Payload(std::move(bytes)), timeout);
}

Driver::Driver(std::map<std::string, std::optional<std::string>> env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Overrides win over inherited values. A nullopt value removes the variable from the child's
    // environment.
    for (auto& [k, v] : env) {
        if (v) vars[k] = *v;
        else vars.erase(k);
    }
    std::vector<std::string> strings;
    for (auto& [k, v] : vars) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp points into strings, which must outlive the posix_spawn call.
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    int in_pipe[2], out_pipe[2];
    // With O_CLOEXEC the child keeps no stray pipe ends; the dup2 actions still install ends 0 and
    // 1 as its stdin and stdout.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    std::string log_path = (log_dir_.path() / "stderr.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    // The child's stderr goes to a file that stderr_text reads.
    posix_spawn_file_actions_addopen(&fa, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = BRENIK_HEADLESS_PATH;
    char* argv[] = {exe.data(), nullptr};
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) throw std::runtime_error("spawn of brenik-headless failed");
    // Only the parent's ends are kept. Closing the child's ends lets a read see end of file once
    // the child exits.
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    // Ignoring SIGPIPE for the whole process makes a write to an exited child fail with an error
    // instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
}

Driver::~Driver() {
    close_input();
    // Closing stdin first lets the child exit on end of input. It gets five seconds before SIGKILL
    // and reaping.
    if (!status_ && !wait_exit(5s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
}

void Driver::send_line(const std::string& line) {
    std::string l = line + "\n";
    std::string_view rest = l;
    while (!rest.empty()) {
        ssize_t n = ::write(in_, rest.data(), rest.size());
        // Write errors, such as EPIPE after the child exits, silently drop the rest of the line.
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Driver::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::optional<Json> Driver::next(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // buffer_ keeps bytes read past the last newline across calls.
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            auto v = json::parse_value(line);
            // A non-JSON line is returned as a marker string so the test sees the child's output
            // instead of a timeout.
            if (!v) return Json("<unparseable line: " + line + ">");
            return *v;
        }
        // Rounding up means 0.4 ms left polls for 1 ms instead of ending early with 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A poll timeout or interruption loops back, and the deadline check ends the loop.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        // End of file and read errors return nullopt, just like a timeout.
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<Json> Driver::wait_for(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds timeout) {
    // Lines skipped by earlier waits are searched first, oldest first.
    for (auto it = backlog.begin(); it != backlog.end(); ++it) {
        if (pred(*it)) {
            Json v = *it;
            backlog.erase(it);
            return v;
        }
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = next(left);
        if (!line) return std::nullopt;
        if (pred(*line)) return line;
        // Non-matching lines are kept in arrival order for later waits.
        backlog.push_back(std::move(*line));
    }
}

Json Driver::request(const Json& id, const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
    send(Json{{"id", id}, {"cmd", cmd}, {"args", args}});
    // The reply is matched by id, and other lines land in the backlog.
    auto reply = wait_for([&](const Json& l) { return l.contains("id") && l["id"] == id; }, timeout);
    return reply ? *reply : Json("<test: no reply in time>");
}

std::optional<int> Driver::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // Signal deaths follow the shell convention, so SIGKILL (9) becomes 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        // The child is polled every 5 ms without blocking.
        usleep(5000);
    }
    return std::nullopt;
}

// This returns an empty string if the log file is missing.
std::string Driver::stderr_text() const { return read_file(log_dir_.path() / "stderr.log"); }

}  // namespace brenik::test
