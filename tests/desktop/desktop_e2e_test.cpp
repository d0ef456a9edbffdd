// The development build of the desktop program under X: the splash page finds a local server on port
// 5001, the window goes to its dashboard, and the dashboard drives the program through the page bridge.
// Needs DISPLAY, a session bus and an unlocked keyring (scripts/test.sh gives all three).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/fixtures.h"

// Used to copy the test's own environment into the spawned program.
extern char** environ;

namespace brenik::test {
namespace {

constexpr int kPort = 5001;

// Each `step` records `{ok, value}` or `{ok: false, error}`. The stream step waits for the done
// event, or 20 s at most. The page then POSTs its `href` and every step to /report, which
// `wait_report` returns.
constexpr std::string_view kDashboard = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>dashboard</title></head><body>dashboard
<script>
(async () => {
  const ipc = window.__brenik_ipc;
  const steps = {};
  async function step(name, fn) {
    try { steps[name] = { ok: true, value: await fn() }; }
    catch (e) { steps[name] = { ok: false, error: e }; }
  }
  await step("classify_command", () => ipc.invoke("classify_command", { command: "ls" }));
  await step("exec", () => ipc.invoke("exec", { command: "ls" }));
  await step("exec_stream", async () => {
    const start = await ipc.invoke("exec_stream", { command: "ls" });
    if (!start || !start.streamId) return { start };
    const data = [];
    let done = null;
    await new Promise((resolve) => {
      ipc.listen("exec://" + start.streamId + "/data", (p) => data.push(p));
      ipc.listen("exec://" + start.streamId + "/done", (p) => { done = p; resolve(); });
      setTimeout(resolve, 20000);
    });
    return { start, data, done };
  });
  await step("vault_store", () => ipc.invoke("vault_store", { section: "e2e", secret: "s3cret-value" }));
  await step("vault_get", () => ipc.invoke("vault_get", { section: "e2e" }));
  await step("window_title", () => ipc.invoke("plugin:window|title", {}));
  await fetch("/report", { method: "POST", body: JSON.stringify({ href: location.href, steps }) });
})();
</script></body></html>
)HTML";

// A one-connection-at-a-time HTTP server on 127.0.0.1:5001.
class TestServer {
public:
    // SO_REUSEADDR lets a new run rebind the port while an old socket lingers. A busy port throws.
    // The thread starts only once the socket is listening.
    TestServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1:5001");
        thread_ = std::thread([this] { serve(); });
    }
    // `stop_` is set before `shutdown` wakes the blocked `accept`, so `serve` sees the failure as
    // a stop and returns instead of looping.
    ~TestServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

    // The predicate covers a report that arrived before the wait, and spurious wake-ups. A timeout
    // gives nullopt.
    std::optional<Json> wait_report(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, timeout, [&] { return report_.has_value(); })) return std::nullopt;
        return report_;
    }
    // Returns a copy made under the lock, since the server thread keeps appending.
    std::vector<std::string> paths() {
        std::lock_guard lock(mu_);
        return paths_;
    }

private:
    void serve() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (stop_) return;
                continue;
            }
            handle(c);
            ::close(c);
        }
    }
    // Reads until the blank line that ends the headers, then reads on until the body of
    // Content-Length bytes is in. The path is the text between the first and last space, so "GET
    // /health HTTP/1.1" gives "/health".
    void handle(int c) {
        std::string in;
        char buf[8192];
        std::size_t header_end = std::string::npos;
        while (header_end == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
            header_end = in.find("\r\n\r\n");
        }
        std::size_t length = 0;
        auto cl = in.find("Content-Length: ");
        if (cl == std::string::npos) cl = in.find("content-length: ");
        // 16 is the length of "Content-Length: ", and `stoul` stops at the "\r". With
        // "Content-Length: 42" the loop below reads until the buffer holds `header_end + 4 + 42`
        // bytes.
        if (cl != std::string::npos && cl < header_end) length = std::stoul(in.substr(cl + 16));
        while (in.size() < header_end + 4 + length) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
        }
        std::string line = in.substr(0, in.find("\r\n"));
        std::string method = line.substr(0, line.find(' '));
        std::string path = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
        std::string body = "ok", type = "text/plain";
        {
            std::lock_guard lock(mu_);
            paths_.push_back(method + " " + path);
            if (method == "POST" && path == "/report") {
                // With exceptions off, malformed JSON gives a non-object value, which the test
                // reports as "unreadable report".
                report_ = Json::parse(in.substr(header_end + 4, length), nullptr, false);
                cv_.notify_all();
            }
        }
        // Every other path, /health among them, gets a plain "ok".
        if (path == "/dashboard") body = kDashboard, type = "text/html; charset=utf-8";
        // "Connection: close" matches the socket being closed after each request. MSG_NOSIGNAL
        // keeps a peer that has gone from raising SIGPIPE.
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)!::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Json> report_;
    std::vector<std::string> paths_;
};

// The desktop program in its own process group (its web processes go with it), stderr to a file.
class AppProcess {
public:
    // The given variables override the copied environment. Stdin is /dev/null, stderr goes to the
    // log, and the working folder is `cwd`, which is what the dashboard's `ls` lists.
    AppProcess(const std::string& exe, const fs::path& cwd, std::map<std::string, std::string> env)
        : log_(dir_.path() / "stderr.log") {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (auto& [k, v] : env) vars[k] = v;
        std::vector<std::string> strings;
        for (auto& [k, v] : vars) strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        // `envp` points into `strings`, so both must stay alive until `posix_spawn` has run.
        for (auto& s : strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child a group leader whose group id is its pid, so `kill(-pid_)`
        // reaches the web processes it starts.
        posix_spawnattr_setpgroup(&attr, 0);
        std::string path = exe;
        char* argv[] = {path.data(), nullptr};
        // On failure `pid_` stays -1, so `started()` is false and the destructor skips the kill.
        if (posix_spawn(&pid_, path.c_str(), &fa, &attr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
    // Kills the whole group, then reaps the leader so no zombie remains.
    ~AppProcess() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    std::string stderr_text() const { return read_file(log_); }
    // Waits for `text` in the program's log.
    bool wait_log(std::string_view text, std::chrono::milliseconds timeout) const {
        // Re-reads the whole log every 50 ms until the text appears or the deadline passes.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (stderr_text().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    TempDir dir_;
    fs::path log_;
    int pid_ = -1;
};

class DesktopApp : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing display skips the test. A missing program named by BRENIK_DEV_APP is a
        // failure, while a missing default build is only a skip.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the desktop test runs under scripts/test.sh (Xvfb)";
        const char* env = std::getenv("BRENIK_DEV_APP");
        exe_ = env ? env : BRENIK_DEV_APP_PATH;
        if (!fs::exists(exe_)) {
            if (env) FAIL() << "BRENIK_DEV_APP names a missing program: " << exe_;
            GTEST_SKIP() << "no development build at " << exe_ << " (scripts/test.sh builds it)";
        }
        // These two files are what the expected `ls` output lists, in this order.
        write_file(work_.path() / "alpha.txt", "a");
        write_file(work_.path() / "beta.txt", "b");
    }

    // HOME and the XDG folders point into a fresh temporary home for each test. `merge` does not
    // overwrite keys already present, so an `extra` key that repeats a default here is ignored.
    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
        auto h = home_.path();
        std::map<std::string, std::string> e = {
            {"HOME", h.string()},
            {"XDG_CONFIG_HOME", (h / ".config").string()},
            {"XDG_DATA_HOME", (h / ".local/share").string()},
            {"XDG_CACHE_HOME", (h / ".cache").string()},
            // Screenshots of the root window see the page only without GL compositing under Xvfb.
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
            {"NO_AT_BRIDGE", "1"},
        };
        e.merge(extra);
        return e;
    }

    std::string exe_;
    TempDir home_, work_;
};

// A step the dashboard ran: nullopt when the command is not in this build yet.
std::optional<Json> step(const Json& report, const std::string& name, const std::string& cmd) {
    // A failed step whose error is exactly "Command <cmd> not found" counts as absent, and its
    // checks are skipped.
    const Json& s = report["steps"][name];
    if (!s.value("ok", false) && s.value("error", Json()) == "Command " + cmd + " not found") {
        std::cout << "[ step ] " << name << ": command not in this build\n";
        return std::nullopt;
    }
    std::cout << "[ step ] " << name << ": " << s.dump() << "\n";
    return s;
}

TEST_F(DesktopApp, DashboardDrivesTheProgramThroughTheBridge) {
    TestServer server;
    AppProcess app(exe_, work_.path(), env());
    ASSERT_TRUE(app.started());
    // /health must be requested before /dashboard. The title call must be refused by the ACL
    // because the dashboard is not a local page.
    auto report = server.wait_report(90s);
    ASSERT_TRUE(report) << app.stderr_text();
    ASSERT_TRUE(report->is_object()) << "unreadable report";
    auto paths = server.paths();
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], "GET /health");
    EXPECT_EQ(paths[1], "GET /dashboard");
    EXPECT_EQ((*report)["href"], "http://localhost:5001/dashboard");

    // Built-ins are for local pages only.
    const Json& title = (*report)["steps"]["window_title"];
    EXPECT_EQ(title["ok"], false);
    EXPECT_EQ(title["error"], "Command plugin:window|title not allowed by ACL");

    if (auto s = step(*report, "classify_command", "classify_command")) {
        EXPECT_TRUE((*s)["ok"]);
        EXPECT_EQ((*s)["value"]["level"], "L0Read");
    }
    if (auto s = step(*report, "exec", "exec")) {
        ASSERT_TRUE((*s)["ok"]);
        EXPECT_EQ((*s)["value"]["status"], "completed");
        EXPECT_EQ((*s)["value"]["exit_code"], 0);
        EXPECT_EQ((*s)["value"]["stdout"], "alpha.txt\nbeta.txt\n");
    }
    if (auto s = step(*report, "exec_stream", "exec_stream")) {
        ASSERT_TRUE((*s)["ok"]);
        const Json& v = (*s)["value"];
        EXPECT_EQ(v["start"]["status"], "completed");
        ASSERT_TRUE(v.contains("data"));
        std::vector<std::string> lines;
        // Each data event must carry one stdout line without its line break.
        for (const auto& d : v["data"]) {
            EXPECT_EQ(d["stream"], "stdout");
            lines.push_back(d["data"]);
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"alpha.txt", "beta.txt"}));
        EXPECT_EQ(v["done"]["exitCode"], 0);
        EXPECT_EQ(v["done"]["error"], nullptr);
    }
    if (auto s = step(*report, "vault_store", "vault_store")) {
        EXPECT_TRUE((*s)["ok"]) << s->dump();
        // The read is checked only when the store step exists, since it reads back the value just
        // stored.
        if (auto g = step(*report, "vault_get", "vault_get")) {
            EXPECT_TRUE((*g)["ok"]) << g->dump();
            EXPECT_NE((*g)["value"].dump().find("s3cret-value"), std::string::npos);
        }
    }
}

TEST_F(DesktopApp, NoServerShowsConnectionFailed) {
    // The cloud origin of a development build is a reserved name; nothing listens on 5001 here.
    AppProcess app(exe_, work_.path(),
                   env({{"BRENIK_DEV_WATCH", "document.getElementById('status').textContent + '|' + "
                                             "document.getElementById('error').className"}}));
    ASSERT_TRUE(app.started());
    bool failed = app.wait_log("dev watch: Connection failed|error show", 60s);
    // The screenshot is taken even when the wait failed, so the image is there to inspect before
    // the checks run.
    fs::path shot = fs::path(BRENIK_TEST_ARTIFACTS) / "desktop-connection-failed.png";
    fs::create_directories(shot.parent_path());
    std::this_thread::sleep_for(300ms);  // let the error box paint
    std::string cmd = "import -window root '" + shot.string() + "'";
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(failed) << app.stderr_text();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0);
}

}  // namespace
}  // namespace brenik::test
