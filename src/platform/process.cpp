/*
 * Runs child programs either to completion under a time limit (run) or asynchronously under
 * Boost.Asio coroutines (AsyncChild). Both start through start(), which makes close-on-exec pipes
 * and spawns the child in its own process group with default signal handling. Exit is seen through
 * a pidfd when the kernel provides one, and otherwise by checking every 10 ms. peek_exit observes
 * the exit without reaping, so the pid and group id stay reserved until reap or reap_soon, and a
 * group kill cannot reach a reused id. run multiplexes stdin, stdout and stderr with poll;
 * AsyncChild gives its output to Lines, which yields batches of complete lines.
 */
#include "platform/process.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/os.h"

extern char** environ;

namespace brenik::proc {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// errnum 0 marks an error that has only a message, such as the nul-byte and time-out cases.
std::string Error::text() const { return errnum ? os::error_text(errnum) : message; }

Clock::duration seconds(std::uint64_t s) {
    // A century is far beyond any real time-out and keeps now() + timeout inside the clock's range.
    constexpr std::uint64_t cap = 100ull * 365 * 24 * 3600;
    // The cap is about 3.15e9 seconds, so even UINT64_MAX becomes a century.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(s, cap)));
}

namespace {

// Owns one descriptor and closes it on destruction or reset; a move leaves the source at -1, and
// release hands the descriptor off without closing it.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() { return std::exchange(fd, -1); }
};

Error spawn_error(int e) { return Error{Error::Kind::Spawn, e, {}}; }
Error wait_error(int e) { return Error{Error::Kind::Wait, e, {}}; }

struct Started {
    pid_t pid = -1;
    Fd in, out, err;  // parent ends
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::expected<Started, Error> start(const Spec& spec) {
    // A nul byte would end the C string early and silently shorten the program name or an
    // argument.
    if (has_nul(spec.program) || std::any_of(spec.args.begin(), spec.args.end(), has_nul))
        return std::unexpected(Error{Error::Kind::Spawn, 0, "nul byte found in provided data"});

    // Close-on-exec everywhere: children spawned at the same time by other threads must not inherit
    // these ends, or a pipe would stay open past its child's end.
    int out[2], err[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
    // Each end is wrapped at once, so every early return below closes the pipes already made.
    Fd out_r(out[0]), out_w(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
    Fd err_r(err[0]), err_w(err[1]);
    Fd in_r, in_w;
    if (spec.input) {
        if (pipe2(in, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
        in_r = Fd(in[0]);
        in_w = Fd(in[1]);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (spec.input) posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Descriptors made by dup2 don't carry close-on-exec, so only 0, 1 and 2 survive into the
    // child.
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a kill reaches everything the child starts; a clean signal state, whatever
    // the spawning thread blocks or the program ignores (SIGPIPE above all).
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child's group id equal to its pid, which kill_group relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<char*> argv;
    argv.reserve(spec.args.size() + 2);
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp looks the program up in PATH and returns an error number instead of setting
    // errno.
    int rc = posix_spawnp(&pid, spec.program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // From here the Fd destructors close the child's ends in the parent; only then can the parent
    // see end of output once the child and its descendants close theirs.
    if (rc != 0) return std::unexpected(spawn_error(rc));

    Started s;
    s.pid = pid;
    s.in = std::move(in_w);
    s.out = std::move(out_r);
    s.err = std::move(err_r);
    return s;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Returns -1 when the call fails, and callers then fall back to polling.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Whether the child has ended, without reaping it (its pid, and so its group id, stays reserved).
std::expected<std::optional<Exit>, Error> peek_exit(pid_t pid, bool block) {
    siginfo_t info{};
    for (;;) {
        // WNOWAIT leaves the child waitable; with WNOHANG a running child gives r = 0 and si_pid
        // 0, which is why info starts zeroed.
        int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
        if (r == 0) break;
        if (errno == EINTR) continue;
        return std::unexpected(wait_error(errno));
    }
    if (info.si_pid == 0) return std::optional<Exit>();
    Exit e;
    // E.g. exit(3) gives code 3, and a death by SIGKILL gives signal 9.
    if (info.si_code == CLD_EXITED) e.code = info.si_status;
    else e.signal = info.si_status;
    return std::optional<Exit>(e);
}

void reap(pid_t pid) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

// After a SIGKILL the child ends at once unless the kernel holds it; don't let that hold the caller.
void reap_soon(pid_t pid) {
    int st;
    pid_t r;
    while ((r = waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {
    }
    // r == 0 means the child cannot be reaped yet, so a detached thread waits for it instead of
    // the caller.
    if (r == 0) std::thread([pid] { reap(pid); }).detach();
}

void kill_group(pid_t pid) { ::kill(-pid, SIGKILL); }

// Writes to a pipe whose reader may be gone, without SIGPIPE ending the program.
ssize_t write_no_sigpipe(int fd, const char* p, std::size_t n) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // Only this thread's mask changes, so other threads' signal handling is unaffected.
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t w = ::write(fd, p, n);
    int saved = errno;
    if (w < 0 && saved == EPIPE) {
        timespec zero{0, 0};
        // An EPIPE write leaves a SIGPIPE pending for this thread; taking it with a zero-timeout
        // sigtimedwait before the mask is restored keeps it from being delivered.
        while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // errno is restored because the mask calls after the write may change it.
    errno = saved;
    return w;
}

int poll_ms(Clock::time_point now, Clock::time_point deadline, bool fallback) {
    if (now >= deadline) return 0;
    // Rounding up keeps poll from returning just before the deadline; e.g. 2.3 ms left gives 3.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // Without a pidfd, exit is noticed only by peek_exit after each poll, so the sleeps are capped
    // at 10 ms.
    if (fallback) left = std::min<decltype(left)>(left, 10);
    return static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
}

}  // namespace

std::expected<Finished, Error> run(const Spec& spec, Clock::duration timeout) {
    auto started = start(spec);
    if (!started) return std::unexpected(std::move(started.error()));
    auto& s = *started;
    const auto t0 = Clock::now();
    const auto deadline = t0 + timeout;
    Fd pidfd(open_pidfd(s.pid));
    const bool fallback = pidfd.fd < 0;
    // Nonblocking, so drain and the stdin writes never stall the loop.
    for (int fd : {s.out.fd, s.err.fd, s.in.fd})
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    Finished result;
    std::optional<Exit> exit;
    std::size_t written = 0;
    // Empty input closes stdin at once, so the child sees end of input.
    if (spec.input && spec.input->empty()) s.in.reset();
    char buf[65536];

    auto drain = [&](Fd& fd, std::string& into) {
        for (;;) {
            ssize_t n = ::read(fd.fd, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, static_cast<std::size_t>(n));
                // A short read usually means the pipe is empty for now, so drain returns instead
                // of making a read that would only get EAGAIN; poll reports the pipe again if more
                // arrives.
                if (static_cast<std::size_t>(n) < sizeof buf) return;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            fd.reset();  // end of output, or a read failure: either way this pipe is done
            return;
        }
    };

    for (;;) {
        pollfd fds[4];
        int n = 0, i_pid = -1, i_out = -1, i_err = -1, i_in = -1;
        // The pidfd is polled only until the exit is known; after that it stays readable and would
        // end every poll at once.
        if (!exit && !fallback) fds[i_pid = n++] = {pidfd.fd, POLLIN, 0};
        if (s.out.fd >= 0) fds[i_out = n++] = {s.out.fd, POLLIN, 0};
        if (s.err.fd >= 0) fds[i_err = n++] = {s.err.fd, POLLIN, 0};
        if (s.in.fd >= 0) fds[i_in = n++] = {s.in.fd, POLLOUT, 0};

        int pr = ::poll(fds, static_cast<nfds_t>(n), poll_ms(Clock::now(), deadline, fallback));
        // EINTR leaves pr negative and simply goes around again.
        if (pr < 0 && errno != EINTR) {
            int e = errno;
            kill_group(s.pid);
            reap(s.pid);
            return std::unexpected(wait_error(e));
        }
        if (pr > 0) {
            if (i_out >= 0 && fds[i_out].revents) drain(s.out, result.out);
            if (i_err >= 0 && fds[i_err].revents) drain(s.err, result.err);
            if (i_in >= 0 && fds[i_in].revents) {
                // An error or hang-up on the write end means the reader is gone, so stdin is
                // closed without writing.
                if (fds[i_in].revents & (POLLERR | POLLHUP)) {
                    s.in.reset();
                } else {
                    const auto& data = *spec.input;
                    ssize_t w = write_no_sigpipe(s.in.fd, data.data() + written, data.size() - written);
                    if (w > 0) written += static_cast<std::size_t>(w);
                    // Once all input is written, closing stdin lets the child see end of input.
                    if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == data.size()) s.in.reset();
                }
            }
        }
        if (!exit && (fallback || (i_pid >= 0 && fds[i_pid].revents))) {
            auto e = peek_exit(s.pid, false);
            if (!e) {
                kill_group(s.pid);
                reap(s.pid);
                return std::unexpected(std::move(e.error()));
            }
            exit = *e;
        }
        // The result waits for the exit and for both output pipes to end, so output still buffered
        // after the exit is collected; a descendant holding the pipes open keeps the loop going
        // until the time-out.
        if (exit && s.out.fd < 0 && s.err.fd < 0) {
            reap(s.pid);
            result.exit = *exit;
            return result;
        }
        if (Clock::now() - t0 > timeout) {
            kill_group(s.pid);
            // The whole group is killed, and the reap doesn't hold the caller if the kernel delays
            // the child's end.
            reap_soon(s.pid);
            return std::unexpected(Error{Error::Kind::Timeout, 0, "timed out"});
        }
    }
}

// ---- asynchronous children ----

AsyncChild::AsyncChild(const asio::any_io_executor& ex, int pid, int pidfd, int out_fd, int err_fd)
    : pid_(pid),
      out_(new Lines(asio::posix::stream_descriptor(ex, out_fd))),
      err_(new Lines(asio::posix::stream_descriptor(ex, err_fd))) {
    // Without a pidfd, wait() falls back to polling every 10 ms.
    if (pidfd >= 0) pidfd_.emplace(ex, pidfd);
}

std::expected<std::shared_ptr<AsyncChild>, Error> AsyncChild::spawn(const asio::any_io_executor& ex,
                                                                    const Spec& spec) {
    // AsyncChild has no stdin pipe, so the child always reads /dev/null.
    if (spec.input) return std::unexpected(Error{Error::Kind::Spawn, 0, "input is not supported here"});
    auto started = start(spec);
    if (!started) return std::unexpected(std::move(started.error()));
    auto& s = *started;
    int pidfd = open_pidfd(s.pid);
    // release hands the output ends to the stream descriptors, which then own and close them.
    return std::shared_ptr<AsyncChild>(new AsyncChild(ex, s.pid, pidfd, s.out.release(), s.err.release()));
}

AsyncChild::~AsyncChild() {
    // exited_ is set only by wait(), so unless wait() saw the exit and both readers reached the
    // end of their output, the group is killed first.
    if (!(exited_ && out_->at_end() && err_->at_end())) kill_group(pid_);
    close();
    reap_soon(pid_);
}

void AsyncChild::kill() { kill_group(pid_); }

void AsyncChild::close() {
    // Readers hold the Lines, not the child: they wake to an error rather than to freed memory.
    boost::system::error_code ignored;
    out_->pipe_.close(ignored);
    err_->pipe_.close(ignored);
    if (pidfd_) pidfd_->close(ignored);
}

asio::awaitable<std::expected<Exit, Error>> AsyncChild::wait() {
    auto self = shared_from_this();  // the child outlives this wait, whoever else lets go of it
    if (pidfd_) {
        // The pidfd becomes readable when the process ends.
        co_await pidfd_->async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    } else {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            auto e = peek_exit(pid_, false);
            // The loop stops on exit or on an error; either way the blocking peek below returns
            // the exit or the error.
            if (!e || *e) break;
            timer.expires_after(std::chrono::milliseconds(10));
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
    // The child has already ended, so this returns at once; WNOWAIT still leaves it for reap_soon
    // in the destructor.
    auto e = peek_exit(pid_, true);
    if (!e) co_return std::unexpected(std::move(e.error()));
    exited_ = true;
    co_return **e;
}

asio::awaitable<std::optional<std::vector<std::string>>> AsyncChild::Lines::next() {
    if (eof_) co_return std::nullopt;
    char buf[8192];
    for (;;) {
        auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        // Aborted reads, e.g. after close(), raise an exception instead of looking like end of
        // output.
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        if (ec || n == 0) {
            // End of output, or a read failure: either way this pipe is done.
            eof_ = true;
            boost::system::error_code ignored;
            pipe_.close(ignored);
            if (partial_.empty()) co_return std::nullopt;
            std::vector<std::string> last;
            last.push_back(std::move(partial_));
            partial_.clear();
            co_return last;
        }
        std::vector<std::string> lines;
        const char* p = buf;
        const char* end = buf + n;
        // E.g. reading "ab\ncd" returns {"ab"} and keeps "cd"; a following "e\n" returns {"cde"}.
        while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            std::string line;
            if (partial_.empty()) {
                line.assign(p, nl);
            } else {
                line = std::move(partial_);
                partial_.clear();
                line.append(p, nl);
            }
            // A trailing carriage return is dropped, so CRLF lines come out the same as LF lines.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            p = nl + 1;
        }
        partial_.append(p, end);
        // A read with no newline returns nothing yet, and the loop reads again.
        if (!lines.empty()) co_return lines;
    }
}

}  // namespace brenik::proc
