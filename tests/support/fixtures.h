// Test fixtures shared by every suite: temporary folders and HOME, environment overrides, fake tools
// on PATH, an in-process harness around the dispatcher, and a driver for build/brenik-headless.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace brenik::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the fixture's lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh HOME (with XDG folders inside it) for the fixture's lifetime.
class TempHome {
public:
    TempHome();
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv home_, config_, data_, cache_;
};

// A folder of fake tools put first on PATH for the fixture's lifetime.
class FakeTools {
public:
    FakeTools();
    // Writes an executable shell script `name` with `body` (a #!/bin/sh line is added).
    void add(const std::string& name, const std::string& body);
    const fs::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<ScopedEnv> path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view content);

// Whether process `pid` exists and is not a zombie (a killed process may linger as one).
bool process_alive(int pid);
// Polls `pred` until it holds or `timeout` passes; its last value.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);

// A shell that records events; replies are captured by Harness::call.
class TestShell : public Shell {
public:
    int run(ShellHooks) override { return 0; }
    void emit(std::string name, std::string payload_json) override;
    void post(std::move_only_function<void()> fn) override { fn(); }
    void exit(int code) override { exit_code = code; }

    struct Event {
        std::string name;
        Json payload;
    };
    std::vector<Event> events() const;
    // The payloads of the events called `name`, in order.
    std::vector<Json> payloads(std::string_view name) const;
    // Waits until `pred` holds for the recorded events.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred, std::chrono::milliseconds timeout = 10s);
    void clear();

    std::optional<int> exit_code;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// The program's dispatcher over an in-process shell and runtime.
class Harness {
public:
    Harness();
    ~Harness();

    struct Result {
        bool ok;
        Json value;  // the success value or the error value
    };
    // Calls a command and waits for its reply (asynchronous commands included).
    Result call(const std::string& cmd, const Json& args = Json::object(), std::chrono::milliseconds timeout = 30s);
    Result call_bytes(const std::string& cmd, Bytes bytes, std::chrono::milliseconds timeout = 30s);
    Result call_payload(const std::string& cmd, Payload payload, std::chrono::milliseconds timeout);

    TestShell shell;
    rt::Runtime runtime;
    App app;
};

// build/brenik-headless as a child process with pipes on stdin/stdout (stderr captured to a file).
class Driver {
public:
    // `env` entries override or (with empty optional) remove variables of this process's environment.
    explicit Driver(std::map<std::string, std::optional<std::string>> env = {});
    ~Driver();

    void send_line(const std::string& line);
    void send(const Json& request) { send_line(json::compact(request)); }
    void close_input();
    // The next output line, parsed; nullopt on time-out or end of output.
    std::optional<Json> next(std::chrono::milliseconds timeout = 10s);
    // Sends {"id": id, "cmd": cmd, "args": args} and returns the reply with that id, keeping other lines
    // (events, other replies) in `backlog`.
    Json request(const Json& id, const std::string& cmd, const Json& args = Json::object(),
                 std::chrono::milliseconds timeout = 30s);
    // Waits for the line satisfying `pred` (searching the backlog first).
    std::optional<Json> wait_for(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds timeout = 10s);
    // Waits for the process to end; its exit status or nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);
    std::string stderr_text() const;
    int pid() const { return pid_; }

    std::vector<Json> backlog;

private:
    int pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
    TempDir log_dir_;
    std::optional<int> status_;
};

}  // namespace brenik::test
