// Desktop shell figures beside a bare WebKitGTK 4.1 window measured in the same run: a command's round
// trip from the page, stream events received per second by the page, start-up to the splash page's
// load, and the program's resident memory when idle. Needs a display and a session bus:
//   xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session build/bench/bench_desktop
#ifdef BRENIK_NO_DESKTOP
#include <cstdio>
// In builds without the desktop shell this prints a note and returns 0.
int main() {
    std::puts("bench_desktop needs the desktop build (BRENIK_BUILD_DESKTOP=ON)");
    return 0;
}
#else

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/assets.h"
#include "lib/app.h"
#include "lib/routing.h"
#include "platform/json.h"
#include "platform/json_reader.h"
#include "platform/runtime.h"
#include "platform/shell_gtk/gtk_shell.h"

// spawn copies the current environment from here before applying its overrides.
extern char** environ;

namespace {

using namespace std::chrono;
using brenik::Json;

// The shell run streams one million events in a single run; the bare runs use 200,000 events for
// batches of 10 and 100, and a quarter of that, 50,000, when each event is its own call.
constexpr int kEvents = 1'000'000;
constexpr int kBareEvents = 200'000;

// The page half of both bridge measurements; `call` and `listen` are bound per window kind.
constexpr const char* kBenchPage = R"HTML(<!doctype html><html><body><script>
async function roundTrips() {
  for (let i = 0; i < 200; i++) await call("classify_command", { command: "ls" });
  const batches = [];
  for (let b = 0; b < 9; b++) {
    const t0 = performance.now();
    for (let i = 0; i < 1000; i++) await call("classify_command", { command: "ls" });
    batches.push((performance.now() - t0) / 1000);
  }
  batches.sort((a, b) => a - b);
  return batches[4];
}
async function events(n, perCall) {
  let count = 0;
  const t0 = performance.now();
  await new Promise((resolve) => {
    onEvent((p) => { if (++count === n) resolve(); });
    call("bench_emit", { n: n, per_call: perCall });
  });
  return n / ((performance.now() - t0) / 1000);
}
async function main() {
  const result = { rt_ms: await roundTrips() };
  for (const k of EVENT_RUNS) result["events_" + k[1]] = await events(k[0], k[1]);
  await call("bench_result", result);
}
</script><script>BOOT</script></body></html>)HTML";

// The search resumes after the inserted text, so a replacement that contains `what` is not scanned
// again.
std::string replace_all(std::string s, const std::string& what, const std::string& with) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// Both window kinds receive this same stdout-shaped payload, so their event rates compare like for
// like.
std::string event_payload(int i) {
    return "{\"stream\":\"stdout\",\"data\":\"line " + std::to_string(i) + "\"}";
}

// ---------- bare window: one handler with reply, events by evaluate_javascript ----------

struct Bare {
    WebKitWebView* view = nullptr;
    // The generated bench page, served for /bench.html by bare_scheme.
    std::string page;
};

// Events go out in groups of per_call, each group as one __bare_deliver script. For example,
// n=200000 with per_call=10 gives 20,000 evaluate_javascript calls of ten [name, payload] pairs
// each, and the last group is shorter when n is not a multiple. The script results are not
// collected.
void bare_emit(Bare* b, int n, int per_call) {
    for (int i = 0; i < n;) {
        std::string js = "__bare_deliver([";
        for (int k = 0; k < per_call && i < n; ++k, ++i) {
            if (k) js += ',';
            js += "[\"exec://bench/data\",";
            js += event_payload(i);
            js += ']';
        }
        js += "]);";
        webkit_web_view_evaluate_javascript(b->view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

// Each postMessage from the page arrives here as a JSON string of {cmd, args}.
gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
    auto* b = static_cast<Bare*>(p);
    char* raw = jsc_value_to_string(value);
    auto msg = Json::parse(raw, nullptr, false);
    g_free(raw);
    std::string cmd = msg.value("cmd", "");
    if (cmd == "bench_result") {
        std::printf("%s\n", msg["args"].dump().c_str());
        std::fflush(stdout);
        // Quitting the main loop makes gtk_main in run_bare return, so the child ends after
        // printing the result line that run_json waits for.
        gtk_main_quit();
    }
    // Every command, known or not, gets the same fixed reply string, so each awaited call in the
    // page resolves without any routing.
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "1null");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    // The reply is returned before the events are queued, and the page registers its listener
    // before it posts bench_emit.
    if (cmd == "bench_emit") bare_emit(b, msg["args"]["n"], msg["args"]["per_call"]);
    return TRUE;
}

// /bench.html gets the generated page, and any other path is looked up in the embedded assets. A
// missing asset gets an empty body, and everything is labelled text/html.
void bare_scheme(WebKitURISchemeRequest* request, gpointer p) {
    auto* b = static_cast<Bare*>(p);
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::string body = b->page;
    if (path != "/bench.html") {
        auto served = brenik::config::serve_asset(brenik::config::embedded_assets(), path);
        body = served ? served->body : "";
    }
    // g_bytes_new copies the body, so the local string may go away; the local references are
    // dropped once the request is finished.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), "text/html");
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// "startup" loads the embedded index.html and exits as soon as it has loaded; any other value
// loads the bench page and runs until bench_result arrives.
int run_bare(const std::string& start) {
    gtk_init(nullptr, nullptr);
    // Static so that the pointer handed to the scheme handler and the signal callback stays valid
    // for as long as the main loop runs.
    static Bare b;
    // BOOT becomes the page's binding of call and onEvent to the "bare" message handler. The
    // script's roundTrips does 200 warm-up calls, then nine batches of 1000 and returns the
    // fifth-smallest batch average. Its events function counts listener calls until n and returns
    // events per second.
    b.page = replace_all(kBenchPage, "BOOT",
                         "const h = window.webkit.messageHandlers.bare; const listeners = [];"
                         "function call(cmd, args) { return h.postMessage(JSON.stringify({cmd, args})); }"
                         "function onEvent(fn) { listeners.length = 0; listeners.push(fn); }"
                         "window.__bare_deliver = (batch) => { for (const e of batch) listeners[0](e[1]); };"
                         "main();");
    // EVENT_RUNS becomes a list of [count, per-call] pairs; the page stores each rate under
    // "events_" plus the per-call figure, which is what main reads back.
    b.page = replace_all(b.page, "EVENT_RUNS", "[[" + std::to_string(kBareEvents / 4) + ",1],[" +
                                                   std::to_string(kBareEvents) + ",10],[" +
                                                   std::to_string(kBareEvents) + ",100]]");
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, "bare", bare_scheme, &b, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "bare");
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The name "bare" must match both window.webkit.messageHandlers.bare in BOOT and the signal
    // detail below.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(bare_message), &b);
    b.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(w), 1200, 800);
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(b.view));
    if (start == "startup") {
        // "loaded" is the line the orchestrator's wait_line looks for. _Exit ends the child at
        // once, without GTK teardown. The unary plus turns the captureless lambda into a plain
        // function pointer for G_CALLBACK.
        g_signal_connect(b.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                             if (e == WEBKIT_LOAD_FINISHED) {
                                 std::printf("loaded\n");
                                 std::fflush(stdout);
                                 std::_Exit(0);
                             }
                         }),
                         nullptr);
        webkit_web_view_load_uri(b.view, "bare://localhost/index.html");
    } else {
        webkit_web_view_load_uri(b.view, "bare://localhost/bench.html");
    }
    gtk_widget_show_all(w);
    gtk_main();
    return 0;
}

// ---------- the program's shell: routing and dispatcher, coalesced events ----------

int run_shell() {
    auto shell = std::make_unique<brenik::GtkShell>();
    brenik::rt::Runtime runtime;
    brenik::App app(*shell, runtime);
    // Failed invocations resolve to null instead of rejecting, and onEvent stops the previous
    // listener before adding a new one.
    std::string page = replace_all(kBenchPage, "BOOT",
                                   "const ipc = window.__brenik_ipc; let stop = null;"
                                   "function call(cmd, args) { return ipc.invoke(cmd, args).catch(() => null); }"
                                   "function onEvent(fn) { if (stop) stop(); stop = ipc.listen('exec://bench/data', fn); }"
                                   "main();");
    // A single run with per-call 0, so the result key is events_0; the shell path reads only `n`
    // from bench_emit.
    page = replace_all(page, "EVENT_RUNS", "[[" + std::to_string(kEvents) + ",0]]");
    brenik::ShellHooks hooks;
    brenik::WindowConfig w;
    w.url = "brenik://localhost/bench.html";
    w.title = "bench";
    w.width = 1200, w.height = 800;
    hooks.window = w;
    // Only /bench.html has content; every other path gets an empty text/plain body.
    hooks.asset = [page](std::string_view path) {
        if (path == "/bench.html") return brenik::AssetResponse{"text/html", page};
        return brenik::AssetResponse{"text/plain", ""};
    };
    hooks.receives_events = [](std::string_view url) { return brenik::may_call_program(url); };
    brenik::Shell* sh = shell.get();
    // bench_result and bench_emit are handled here, before routing; everything else, such as
    // classify_command, goes through route_request.
    hooks.request = [&app, sh](brenik::Request r) {
        if (r.cmd == "bench_result") {
            std::printf("%s\n", std::get<Json>(r.payload).dump().c_str());
            std::fflush(stdout);
            // The page's call is resolved before the shell is asked to exit.
            r.resolve({true, "null"});
            sh->exit(0);
            return;
        }
        if (r.cmd == "bench_emit") {
            int n = std::get<Json>(r.payload)["n"];
            // The call resolves first; the events follow from the detached thread, which captures
            // only the shell pointer and the count.
            r.resolve({true, "null"});
            // Emitted from another thread, as a stream's runner does.
            std::thread([sh, n] {
                for (int i = 0; i < n; ++i) sh->emit("exec://bench/data", event_payload(i));
            }).detach();
            return;
        }
        brenik::route_request(app, std::move(r));
    };
    int code = shell->run(std::move(hooks));
    runtime.shutdown();
    std::fflush(stdout);
    // _Exit returns the shell's exit code without running static destructors.
    std::_Exit(code);
}

// ---------- the orchestrator ----------

struct Child {
    pid_t pid = -1;
    // The read end of a pipe; -1 when the pipe could not be made.
    int out = -1;  // the child's stdout or stderr, as asked
};

// Starts `args[0]` by path, without a PATH search, in a new process group. Its environment is the
// current one with `env` entries overriding, sorted by name. When read_stderr is set, the child's
// stdout goes to /dev/null. A pipe failure returns pid -1 and out -1; a spawn failure sets pid -1
// but keeps `out`.
Child spawn(const std::vector<std::string>& args, bool read_stderr, const std::map<std::string, std::string>& env) {
    std::vector<std::string> strings;
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) vars[k] = v;
    for (auto& [k, v] : vars) strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // A mutable copy, because argv needs non-const char pointers.
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    int p[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the descriptor made by dup2 does not
    // inherit the flag, so only the redirected stdout or stderr stays open there.
    if (pipe2(p, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], read_stderr ? 2 : 1);
    if (read_stderr) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Process group 0 makes the child the leader of a new group whose id equals its pid, which
    // finish relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    Child c;
    if (posix_spawn(&c.pid, a[0].c_str(), &fa, &attr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Closing the parent's write end lets read see end-of-file once the child and any children
    // holding the pipe have exited.
    close(p[1]);
    c.out = p[0];
    return c;
}

// Reads until a line containing `text`; the time since `t0` in ms, or -1.
double wait_line(const Child& c, const std::string& text, steady_clock::time_point t0, std::string* line_out = nullptr) {
    std::string buf;
    char chunk[4096];
    while (steady_clock::now() - t0 < 120s) {
        pollfd pfd{c.out, POLLIN, 0};
        if (poll(&pfd, 1, 1000) <= 0) continue;
        ssize_t n = read(c.out, chunk, sizeof chunk);
        if (n <= 0) return -1;
        buf.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
            std::string line = buf.substr(0, nl);
            if (line.find(text) != std::string::npos) {
                if (line_out) *line_out = line;
                return duration<double, std::milli>(steady_clock::now() - t0).count();
            }
        }
    }
    return -1;
}

void finish(Child& c) {
    if (c.pid > 0) {
        // A negative pid signals the whole process group created in spawn, which includes any
        // children that stayed in it.
        kill(-c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
    if (c.out >= 0) close(c.out);
}

// VmRSS is given in kB, so dividing by 1024 gives MiB: "VmRSS:   51200 kB" becomes 50.0. stod
// skips the leading spaces and stops at " kB". The result is -1 when the line is absent.
double rss_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// Upper middle of the sorted values, and -1 for none. With five start-ups this is index 2, and
// failed runs, recorded as -1, sort to the front.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

Json run_json(const std::string& self, const std::string& mode, const std::map<std::string, std::string>& env) {
    Child c = spawn({self, mode}, false, env);
    std::string line;
    // The first line containing "{" is taken as the JSON result printed on bench_result; the child
    // is killed either way.
    double t = wait_line(c, "{", steady_clock::now(), &line);
    finish(c);
    // A timeout or early end-of-file gives an empty object, so the table shows the -1 defaults.
    if (t < 0) return Json::object();
    return Json::parse(line, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmark re-runs its own executable in the child modes below.
    std::string self = std::filesystem::canonical("/proc/self/exe");
    if (argc > 1 && std::string(argv[1]) == "bare-startup") return run_bare("startup");
    if (argc > 1 && std::string(argv[1]) == "bare-bridge") return run_bare("bridge");
    if (argc > 1 && std::string(argv[1]) == "shell-bridge") return run_shell();
    if (!std::getenv("DISPLAY")) {
        std::puts("needs DISPLAY (run under xvfb-run and dbus-run-session)");
        return 1;
    }
    // A fresh temporary HOME and XDG folders give every child the same empty caches and data, and
    // are removed after the runs.
    char tmpl[] = "/tmp/bench-desktop-XXXXXX";
    std::string home = mkdtemp(tmpl);
    std::map<std::string, std::string> env = {{"HOME", home},
                                              {"XDG_CACHE_HOME", home + "/.cache"},
                                              {"XDG_DATA_HOME", home + "/.local/share"},
                                              {"XDG_CONFIG_HOME", home + "/.config"},
                                              {"NO_AT_BRIDGE", "1"}};

    std::vector<double> bare_start, app_start, rss;
    // Five rounds, each timing a bare start-up and then a program start-up, so both are measured
    // under the same conditions.
    for (int i = 0; i < 5; ++i) {
        auto t0 = steady_clock::now();
        Child b = spawn({self, "bare-startup"}, false, env);
        bare_start.push_back(wait_line(b, "loaded", t0));
        finish(b);
        auto env_app = env;
        // Debug logging for the app library makes it write the "page loaded" line, which is read
        // from stderr because read_stderr is set.
        env_app["BRENIK_LOG"] = "warn,brenik_app_lib=debug";
        t0 = steady_clock::now();
        Child a = spawn({BRENIK_APP_PATH}, true, env_app);
        app_start.push_back(wait_line(a, "page loaded: brenik://localhost/index.html", t0));
        if (i == 0) {
            // Resident memory is sampled only in the first round, three seconds after the load.
            std::this_thread::sleep_for(3s);  // the splash page's probes have ended; the program idles
            rss.push_back(rss_mib(a.pid));
        }
        finish(a);
    }
    Json bare = run_json(self, "bare-bridge", env);
    Json shell = run_json(self, "shell-bridge", env);
    std::filesystem::remove_all(home);

    double bs = median(bare_start), as = median(app_start);
    std::printf("%-44s %14s %14s\n", "", "brenik shell", "bare window");
    std::printf("%-44s %14.3f %14.3f\n", "command round trip from the page (ms, median)", shell.value("rt_ms", -1.0),
                bare.value("rt_ms", -1.0));
    std::printf("%-44s %14.0f %14s\n", "stream events/s received (coalesced)", shell.value("events_0", -1.0), "");
    std::printf("%-44s %14s %14.0f\n", "  bare: 1 event per evaluate_javascript", "", bare.value("events_1", -1.0));
    std::printf("%-44s %14s %14.0f\n", "  bare: 10 events per call", "", bare.value("events_10", -1.0));
    std::printf("%-44s %14s %14.0f\n", "  bare: 100 events per call", "", bare.value("events_100", -1.0));
    std::printf("%-44s %14.0f %14.0f   (ratio %.2f)\n", "start-up to the splash page's load (ms)", as, bs,
                bs > 0 ? as / bs : -1.0);
    std::printf("%-44s %14.0f\n", "main process resident when idle (MiB)", rss.empty() ? -1.0 : rss[0]);
    return 0;
}

#endif
