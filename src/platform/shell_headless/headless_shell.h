// The headless shell: requests as JSON lines on standard input, replies and events as JSON lines on
// standard output, the log on standard error. Same delivery rules as the desktop shell: one request at
// a time on the main thread; events queued and written after the reply of a command running when they
// were emitted, and as soon as the main thread is free.
//
//   in:  {"id": <any>, "cmd": "<name>", "args": <any>}      (or "bytes": "<Base64>" for raw bytes;
//        optional "origin": "<page address>")
//   out: {"id": <same>, "ok": true, "value": <result>} | {"id": <same>, "ok": false, "error": <value>}
//        {"event": "<name>", "payload": <payload>}
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"

namespace brenik {

class HeadlessShell : public Shell {
public:
    // Reads requests from `in_fd` and writes lines to `out_fd`.
    explicit HeadlessShell(int in_fd = 0, int out_fd = 1, std::string default_origin = "brenik://localhost/index.html");
    ~HeadlessShell() override;

    int run(ShellHooks hooks) override;
    void emit(std::string name, std::string payload_json) override;
    void post(std::move_only_function<void()> fn) override;
    void exit(int code) override;

private:
    void reader();
    void handle_line(const std::string& line, ShellHooks& hooks);
    void enqueue_line(std::string line);
    void write_now(std::string_view text);
    void flush_queue(std::unique_lock<std::mutex>& lock);

    int in_fd_, out_fd_;
    std::string default_origin_;
    int wake_[2] = {-1, -1};

    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;  // queued output lines, each ending in '\n'
    std::deque<std::string> inputs_;
    std::deque<std::move_only_function<void()>> posted_;
    bool eof_ = false;
    bool exit_requested_ = false;
    int exit_code_ = 0;
    std::size_t owed_ = 0;  // replies not yet written
    bool waiting_ = false;

    std::thread::id main_id_;
    bool dispatching_ = false;  // main thread only
    std::thread reader_;
};

}  // namespace brenik
