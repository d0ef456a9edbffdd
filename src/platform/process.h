// Child processes: spawned by name on PATH with no shell in between, each in a process group of its own,
// output on pipes read while the child runs, waited for on a pidfd, killed as a whole group.
//
//   blocking:  proc::run(spec, timeout)            → Finished | Error (Spawn, Wait, Timeout)
//   on Asio:   proc::AsyncChild::spawn(ex, spec)   → read lines, wait for the exit, kill
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenik::proc {

struct Spec {
    std::string program;  // looked up on PATH unless it holds a '/'
    std::vector<std::string> args;
    // Bytes for the child's standard input; none: /dev/null, never the program's own input.
    std::optional<std::string> input;
};

// How a child ended: its exit status, or the signal that ended it.
struct Exit {
    std::optional<int> code;
    int signal = 0;
};

struct Finished {
    std::string out;  // raw bytes
    std::string err;
    Exit exit;
};

struct Error {
    enum class Kind { Spawn, Wait, Timeout };
    Kind kind;
    int errnum = 0;       // 0 when the layer raised it by itself
    std::string message;  // used when errnum is 0
    // "{} (os error {})" for an OS error, else the message alone.
    std::string text() const;
    bool not_found() const { return kind == Kind::Spawn && errnum == ENOENT; }
};

// Runs a child to its end. The time-out bounds the whole run, the reading of the pipes included: when it
// passes the child's group is killed (SIGKILL) and the answer is Timeout, whatever was read. A child that
// ended with its pipes closed in time is never a time-out.
std::expected<Finished, Error> run(const Spec& spec, std::chrono::steady_clock::duration timeout);

// Seconds as a duration, saturated so that adding it to a clock reading cannot overflow.
std::chrono::steady_clock::duration seconds(std::uint64_t s);

// A running child on an Asio executor, shared by whoever waits on it. When the last holder lets go,
// the child's group is killed unless the child has been waited for and its pipes have ended.
class AsyncChild : public std::enable_shared_from_this<AsyncChild> {
public:
    static std::expected<std::shared_ptr<AsyncChild>, Error> spawn(const boost::asio::any_io_executor& ex,
                                                                   const Spec& spec);
    ~AsyncChild();
    AsyncChild(const AsyncChild&) = delete;
    AsyncChild& operator=(const AsyncChild&) = delete;

    // Reads one pipe (stdout or stderr) line by line. Each call returns the lines completed by one read
    // of up to 8192 bytes (a line feed ends a line and is dropped with a carriage return before it), or
    // nothing at the end of the pipe; text after the last line feed comes as a last line. Lines are raw
    // bytes. Throws on cancellation.
    class Lines {
    public:
        boost::asio::awaitable<std::optional<std::vector<std::string>>> next();
        bool at_end() const { return eof_; }

    private:
        friend class AsyncChild;
        explicit Lines(boost::asio::posix::stream_descriptor pipe) : pipe_(std::move(pipe)) {}
        boost::asio::posix::stream_descriptor pipe_;
        std::string partial_;
        bool eof_ = false;
    };
    // Readers of the two pipes; shared so reader tasks may outlive the child's owner.
    std::shared_ptr<Lines> out() const { return out_; }
    std::shared_ptr<Lines> err() const { return err_; }

    // Waits until the child has ended (it stays unreaped so its group id stays reserved). Throws on
    // cancellation or close().
    boost::asio::awaitable<std::expected<Exit, Error>> wait();

    // SIGKILL to the child's whole group; a failure (already gone) is ignored.
    void kill();
    // Stops watching: pending reads and waits end with operation_aborted.
    void close();
    int pid() const { return pid_; }

private:
    AsyncChild(const boost::asio::any_io_executor& ex, int pid, int pidfd, int out_fd, int err_fd);
    int pid_;
    std::optional<boost::asio::posix::stream_descriptor> pidfd_;
    std::shared_ptr<Lines> out_, err_;
    bool exited_ = false;
};

}  // namespace brenik::proc
