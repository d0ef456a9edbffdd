/*
 * Runs the app without a window. A reader thread splits input bytes into lines, and run() on the
 * main thread drains posted tasks, dispatches one line at a time to the hooks, and writes queued
 * replies and events. mu_ guards the shared queues (out_, inputs_, posted_) and flags, and cv_
 * wakes run() whenever any of them changes. Each request raises owed_ until its resolver answers,
 * so after end of input the loop keeps going until every reply is written or exit() is called.
 */
#include "platform/shell_headless/headless_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base64.h"
#include "platform/json_reader.h"

namespace brenik {

HeadlessShell::HeadlessShell(int in_fd, int out_fd, std::string default_origin)
    : in_fd_(in_fd), out_fd_(out_fd), default_origin_(std::move(default_origin)) {
    // If the wake pipe cannot be made, both ends stay -1 and the destructor skips writing to and
    // closing them.
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

HeadlessShell::~HeadlessShell() {
    // A byte on the wake pipe makes the reader's poll return, so join() does not wait for more
    // input.
    if (wake_[1] >= 0) {
        char c = 1;
        (void)!::write(wake_[1], &c, 1);
    }
    if (reader_.joinable()) reader_.join();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

void HeadlessShell::reader() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Shutdown is checked before reading, so a wake wins even when input is also ready.
        if (fds[1].revents) return;  // shutting down
        ssize_t n = ::read(in_fd_, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read of 0 is end of input; any other error ends the loop the same way.
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(buffer.substr(start, nl - start));
        // Only the incomplete tail after the last newline is kept. For example, "a\nb\nc" yields
        // lines a and b and leaves c in the buffer.
        buffer.erase(0, start);
        if (!lines.empty()) {
            std::lock_guard lock(mu_);
            for (auto& l : lines) inputs_.push_back(std::move(l));
            cv_.notify_all();
        }
    }
    std::lock_guard lock(mu_);
    // A final line with no trailing newline is still handed over as input.
    if (!buffer.empty()) inputs_.push_back(std::move(buffer));
    eof_ = true;
    cv_.notify_all();
}

void HeadlessShell::write_now(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(out_fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the reader of our output is gone; nothing useful to do
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The queue is swapped out so the lock is free during the blocking write, letting emit() and
// resolvers keep appending. The loop repeats because they may add more meanwhile. The lock is held
// on entry and on return.
void HeadlessShell::flush_queue(std::unique_lock<std::mutex>& lock) {
    while (!out_.empty()) {
        std::string batch;
        batch.swap(out_);
        lock.unlock();
        write_now(batch);
        lock.lock();
    }
}

void HeadlessShell::enqueue_line(std::string line) {
    std::lock_guard lock(mu_);
    out_ += line;
    out_ += '\n';
    // Notifies only when run() is blocked in wait; otherwise its next pass flushes out_ anyway.
    if (waiting_) cv_.notify_all();
}

void HeadlessShell::emit(std::string name, std::string payload_json) {
    std::string line;
    line.reserve(name.size() + payload_json.size() + 24);
    line += "{\"event\":";
    json::append_quoted(line, name);
    line += ",\"payload\":";
    line += payload_json;
    line += '}';
    enqueue_line(std::move(line));
}

void HeadlessShell::post(std::move_only_function<void()> fn) {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
    cv_.notify_all();
}

void HeadlessShell::exit(int code) {
    std::lock_guard lock(mu_);
    if (!exit_requested_) {
        exit_requested_ = true;
        exit_code_ = code;
    }
    cv_.notify_all();
}

void HeadlessShell::handle_line(const std::string& line, ShellHooks& hooks) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    auto bad = [&](const std::string& id, std::string why) {
        std::string out = "{\"id\":" + id + ",\"ok\":false,\"error\":";
        json::append_quoted(out, "bad request: " + why);
        out += "}\n";
        // Parse errors are written at once and never touch owed_, since no resolver exists for
        // them.
        write_now(out);
    };
    auto parsed = json::parse_value(line);
    if (!parsed) return bad("null", parsed.error().display());
    const Json& msg = *parsed;
    if (!msg.is_object()) return bad("null", "not a JSON object");
    // The id is echoed as compact JSON of whatever was sent, or null when absent, so a string id
    // "a" comes back quoted.
    std::string id = msg.contains("id") ? json::compact(msg["id"]) : "null";
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return bad(id, "\"cmd\" must be a string");
    bool has_args = msg.contains("args"), has_bytes = msg.contains("bytes");
    if (has_args && has_bytes) return bad(id, "\"args\" and \"bytes\" cannot both be given");
    Payload payload = Json(nullptr);
    if (has_bytes) {
        const Json& b = msg["bytes"];
        std::optional<std::string> raw = b.is_string() ? base64::decode(b.get<std::string>()) : std::nullopt;
        if (!raw) return bad(id, "\"bytes\" must be Base64 text");
        payload = Bytes(raw->begin(), raw->end());
    } else if (has_args) {
        payload = msg["args"];
    }
    std::string origin = default_origin_;
    if (auto o = msg.find("origin"); o != msg.end()) {
        if (!o->is_string()) return bad(id, "\"origin\" must be a string");
        origin = o->get<std::string>();
    }

    {
        std::lock_guard lock(mu_);
        ++owed_;
    }
    // `answered` turns a second call to the same resolver into a no-op, so owed_ drops once per
    // request.
    Resolver resolve = [this, id, answered = false](Reply reply) mutable {
        if (answered) return;
        answered = true;
        std::string out;
        out.reserve(id.size() + reply.json.size() + 32);
        out += "{\"id\":";
        out += id;
        out += reply.ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":";
        out += reply.json;
        out += '}';
        // A synchronous reply from the hooks on the main thread is written directly, ahead of
        // events already queued in out_. Any other reply joins the queue behind them.
        if (std::this_thread::get_id() == main_id_ && dispatching_) {
            // A command answering inside its dispatch goes ahead of the events it emitted.
            out += '\n';
            write_now(out);
            std::lock_guard lock(mu_);
            --owed_;
        } else {
            std::lock_guard lock(mu_);
            out_ += out;
            out_ += '\n';
            --owed_;
            cv_.notify_all();
        }
    };
    Request req{cmd->get<std::string>(), std::move(payload), std::move(origin), std::move(resolve)};
    // Only resolvers running on the main thread read dispatching_, so it needs no lock.
    dispatching_ = true;
    hooks.request(std::move(req));
    dispatching_ = false;
}

int HeadlessShell::run(ShellHooks hooks) {
    main_id_ = std::this_thread::get_id();
    // ready() runs before the reader thread starts, so no input is handled until it returns.
    if (hooks.ready) hooks.ready();
    reader_ = std::thread([this] { reader(); });
    std::unique_lock lock(mu_);
    for (;;) {
        // Each pass flushes output, runs every posted task, checks for exit, and then handles one
        // input line. The loop restarts after each line, so the tasks and output that line
        // produced go first.
        flush_queue(lock);
        while (!posted_.empty()) {
            auto fn = std::move(posted_.front());
            posted_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
            flush_queue(lock);
        }
        if (exit_requested_) break;
        if (!inputs_.empty()) {
            std::string line = std::move(inputs_.front());
            inputs_.pop_front();
            lock.unlock();
            handle_line(line, hooks);
            lock.lock();
            continue;
        }
        // End of input alone does not stop the loop; it still waits for replies from asynchronous
        // commands.
        if (eof_ && owed_ == 0) break;
        waiting_ = true;
        cv_.wait(lock, [&] {
            return !out_.empty() || !posted_.empty() || exit_requested_ || !inputs_.empty() || (eof_ && owed_ == 0);
        });
        waiting_ = false;
    }
    flush_queue(lock);
    // Output still queued is written before returning. Without exit(), the result is 0.
    return exit_requested_ ? exit_code_ : 0;
}

}  // namespace brenik
