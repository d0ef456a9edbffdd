/*
 * Offers plain text on the X11 CLIPBOARD selection from one background thread per Pasteboard. The
 * public methods wrap their work as jobs and block in Impl::call until Impl::loop runs them.
 * Between jobs the loop answers other programs' selection requests and feeds increment transfers,
 * then sleeps on the X connection and on an eventfd that call and the destructor write to. The
 * fields owned, text and transfers are touched only on that thread. Process-wide X error handlers
 * keep errors on these connections from ending the program, and general() keeps one shared
 * instance that it reopens after its connection is lost.
 */
#include "platform/pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/os.h"

namespace brenik::pasteboard {

using Clock = std::chrono::steady_clock;

std::string Error::display() const {
    switch (stage) {
        case Stage::Init: return "init: " + message;
        case Stage::Read: return "read: " + message;
        case Stage::Write: return "write: " + message;
    }
    return message;
}

namespace {

Error read_empty() { return {Error::Stage::Read, std::string(kEmpty)}; }
Error read_failed() { return {Error::Stage::Read, std::string(kUnknownPrefix) + std::string(kListFailed)}; }
Error write_refused() { return {Error::Stage::Write, std::string(kUnknownPrefix) + std::string(kWriteRefused)}; }

// Protocol errors on our connections (a requestor window that vanished) must not reach Xlib's
// default handler, which ends the process; other connections keep whatever handler they had.
std::mutex g_handler_mu;
// Displays whose errors are swallowed, guarded by g_handler_mu; g_previous and g_previous_io hold
// the handlers that were in place before, for every other connection, and are atomic because
// handlers run on whichever thread calls Xlib.
std::set<Display*> g_ours;
std::atomic<XErrorHandler> g_previous{nullptr};
std::atomic<XIOErrorHandler> g_previous_io{nullptr};

int on_x_error(Display* d, XErrorEvent* e) {
    {
        std::lock_guard lock(g_handler_mu);
        if (g_ours.contains(d)) return 0;
    }
    XErrorHandler previous = g_previous.load();
    return previous ? previous(d, e) : 0;
}

// A lost connection of ours is reported through the per-connection exit handler; the default I/O
// handler would end the process.
int on_x_io_error(Display* d) {
    {
        std::lock_guard lock(g_handler_mu);
        if (g_ours.contains(d)) return 0;
    }
    XIOErrorHandler previous = g_previous_io.load();
    if (previous) return previous(d);
    // With no earlier handler, an I/O error on a foreign connection still ends the program with
    // status 1.
    std::exit(1);
}

void register_display(Display* d) {
    {
        std::lock_guard lock(g_handler_mu);
        g_ours.insert(d);
    }
    // Outside our lock: Xlib takes its own while it calls handlers.
    XErrorHandler old = XSetErrorHandler(on_x_error);
    // Comparing with our own handler stops a second registration from recording on_x_error as the
    // previous one, which would make it call itself for foreign displays.
    if (old != on_x_error) g_previous = old;
    XIOErrorHandler old_io = XSetIOErrorHandler(on_x_io_error);
    if (old_io != on_x_io_error) g_previous_io = old_io;
}

void unregister_display(Display* d) {
    std::lock_guard lock(g_handler_mu);
    // From here on, errors on this Display pointer go to the earlier handlers; loop calls this
    // just before XCloseDisplay.
    g_ours.erase(d);
}

}  // namespace

struct Pasteboard::Impl {
    Options options;
    Display* d = nullptr;
    Window win = None;
    Atom clipboard = None, utf8 = None, targets = None, timestamp = None, incr = None, prop = None,
         time_prop = None;
    // Largest single property write in bytes, set once in open; longer texts go out in increments.
    std::size_t chunk = 0;
    int wake_fd = -1;

    std::thread thread;
    std::mutex mu;
    std::deque<std::move_only_function<void()>> jobs;  // guarded by mu
    bool stopping = false;                              // guarded by mu
    // Set by the I/O exit handler when the connection dies; broken() reads it from any thread.
    std::atomic<bool> lost{false};

    // Pasteboard thread only.
    bool owned = false;
    Time owned_since = CurrentTime;
    // When owned and null, the selection still lists TARGETS and TIMESTAMP but refuses
    // UTF8_STRING.
    std::shared_ptr<const std::string> text;  // null: cleared
    struct Transfer {
        Window requestor;
        Atom property;
        std::shared_ptr<const std::string> data;
        // offset counts bytes already sent; last is compared with options.transfer_idle by
        // drop_idle_transfers.
        std::size_t offset;
        Clock::time_point last;
    };
    // A list, so that erasing one transfer in end_transfer leaves the iterators of the others
    // valid.
    std::list<Transfer> transfers;

    ~Impl() {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    // Runs `fn` on the pasteboard thread and waits for its result.
    template <class R>
    R call(std::function<R()> fn) {
        // The future carries fn's result, or its exception, back to the caller. This must never
        // run on the pasteboard thread, which would then wait for a job only it can run.
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto result = task->get_future();
        {
            std::lock_guard lock(mu);
            jobs.emplace_back([task] { (*task)(); });
        }
        wake();
        return result.get();
    }

    void wake() {
        std::uint64_t one = 1;
        // Each write adds 1 to the eventfd counter, and wait_readable's read resets it, so several
        // wakes before one poll cost a single pass.
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    void loop() {
        for (;;) {
            std::move_only_function<void()> job;
            {
                std::lock_guard lock(mu);
                // stopping is checked before jobs, so jobs still queued when it is set are run by
                // the drain after the loop.
                if (stopping) break;
                if (!jobs.empty()) {
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
            }
            if (job) {
                job();
                continue;
            }
            drain_events();
            drop_idle_transfers();
            // With transfers pending, a one-second timeout makes drop_idle_transfers run even when
            // no event arrives; otherwise the loop sleeps until an event or a wake.
            wait_readable(transfers.empty() ? -1 : 1000);
        }
        // Pending callers still get an answer.
        std::deque<std::move_only_function<void()>> rest;
        {
            std::lock_guard lock(mu);
            rest.swap(jobs);
        }
        // These run while d is still open, so each caller blocked in call gets its answer before
        // the connection closes.
        for (auto& job : rest) job();
        unregister_display(d);
        XCloseDisplay(d);
        d = nullptr;
    }

    // Waits until the connection or the wake-up descriptor is readable (or `timeout_ms` passes).
    void wait_readable(int timeout_ms) {
        // Once the connection is lost, only the eventfd is waited on, so jobs and stopping are
        // still served without touching d.
        if (lost) {
            pollfd p{wake_fd, POLLIN, 0};
            ::poll(&p, 1, timeout_ms);
        } else {
            // XFlush sends requests queued by handlers before sleeping; XPending returns at once
            // when Xlib already holds events read from the socket, which a poll on the socket
            // would not show.
            XFlush(d);
            if (XPending(d)) return;
            pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            ::poll(p, 2, timeout_ms);
        }
        std::uint64_t n;
        // Reading zeroes the counter; the descriptor is nonblocking, so when only the connection
        // woke the poll this read fails with EAGAIN instead of waiting.
        [[maybe_unused]] auto r = ::read(wake_fd, &n, sizeof n);
    }

    void drain_events() {
        while (!lost && XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            handle(ev);
        }
    }

    // Serves events until one matches `pred` or `deadline` passes.
    std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& pred, Clock::time_point deadline) {
        for (;;) {
            while (!lost && XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                // The matching event is returned instead of handled; every other event is served
                // normally, so other programs' requests are still answered during the wait.
                if (pred(ev)) return ev;
                handle(ev);
            }
            if (lost) return std::nullopt;
            // duration_cast truncates, so 0.7 ms left counts as 0 and ends the wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)) + 1);
        }
    }

    Clock::time_point answer_deadline() const { return Clock::now() + options.answer_wait; }

    void handle(XEvent& ev) {
        switch (ev.type) {
            case SelectionRequest: serve(ev.xselectionrequest); break;
            case SelectionClear:
                // Only our own window losing CLIPBOARD clears the state; transfers in progress
                // keep their own reference to the old text and finish.
                if (ev.xselectionclear.window == win && ev.xselectionclear.selection == clipboard) {
                    owned = false;
                    text.reset();
                }
                break;
            case PropertyNotify:
                // In an increment transfer the reader deletes each piece to ask for the next, so
                // only deletions matter here.
                if (ev.xproperty.state == PropertyDelete) continue_transfer(ev.xproperty.window, ev.xproperty.atom);
                break;
            default: break;
        }
    }

    void serve(const XSelectionRequestEvent& req) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = req.display;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = None;
        // Obsolete requestors name no property: the target is used instead.
        Atom property = req.property == None ? req.target : req.property;
        // A request that arrives after ownership was lost, or one for another selection, gets the
        // refusal reply with property None.
        if (req.selection == clipboard && req.owner == win && owned) {
            if (req.target == targets) {
                // For format 32, XChangeProperty takes the data as an array of long, whatever the
                // size of long.
                std::vector<long> list = {static_cast<long>(targets), static_cast<long>(timestamp)};
                if (text) list.push_back(static_cast<long>(utf8));
                XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                // Storing the property in the reply means success; leaving it None refuses the
                // target, e.g. UTF8_STRING after clear().
                reply.property = property;
            } else if (req.target == timestamp) {
                long t = static_cast<long>(owned_since);
                XChangeProperty(d, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&t), 1);
                reply.property = property;
            } else if (req.target == utf8 && text) {
                // E.g. with chunk 261884, a 1 MB text goes by INCR; the property then carries only
                // its size, and the pieces follow as the reader deletes it.
                if (text->size() <= chunk) {
                    XChangeProperty(d, req.requestor, property, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text->data()),
                                    static_cast<int>(text->size()));
                } else {
                    // Large texts go in pieces, each sent when the reader deletes the previous one.
                    XSelectInput(d, req.requestor, PropertyChangeMask);
                    long size = static_cast<long>(text->size());
                    XChangeProperty(d, req.requestor, property, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    // The transfer holds its own shared_ptr, so a later write or SelectionClear
                    // does not change the bytes this reader receives.
                    transfers.push_back({req.requestor, property, text, 0, Clock::now()});
                }
                reply.property = property;
            }
        }
        // The reply is sent whether or not anything was stored, so a requestor always gets an
        // answer.
        XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }

    void continue_transfer(Window requestor, Atom property) {
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            if (it->requestor != requestor || it->property != property) continue;
            // The reader's deletion of the INCR property asks for the first piece. E.g. 614400
            // bytes with chunk 262144 go as 262144, 262144 and 90112 bytes, then a zero-length
            // piece once offset equals the size.
            std::size_t n = std::min(chunk, it->data->size() - it->offset);
            XChangeProperty(d, requestor, property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(n));
            it->offset += n;
            it->last = Clock::now();
            // The empty piece ends the transfer.
            if (n == 0) end_transfer(it);
            XFlush(d);
            return;
        }
    }

    void end_transfer(std::list<Transfer>::iterator it) {
        Window requestor = it->requestor;
        transfers.erase(it);
        for (auto& t : transfers) {
            if (t.requestor == requestor) return;
        }
        // One event mask covers every transfer to a requestor, so it is cleared only when no other
        // transfer still writes there.
        XSelectInput(d, requestor, NoEventMask);
    }

    void drop_idle_transfers() {
        auto now = Clock::now();
        for (auto it = transfers.begin(); it != transfers.end();) {
            auto next = std::next(it);
            // next is taken before end_transfer can erase it.
            if (now - it->last > options.transfer_idle) end_transfer(it);
            it = next;
        }
    }

    // A server time stamp for taking the selection (falls back to CurrentTime).
    Time server_time() {
        // A zero-length append leaves the property unchanged but still makes the server send a
        // PropertyNotify carrying its current time; the window selects PropertyChangeMask from
        // creation.
        XChangeProperty(d, win, time_prop, XA_STRING, 8, PropModeAppend, nullptr, 0);
        auto ev = wait_for(
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == time_prop;
            },
            answer_deadline());
        // CurrentTime is the fallback when the server doesn't answer within answer_wait.
        return ev ? ev->xproperty.time : CurrentTime;
    }

    std::expected<void, Error> take(std::shared_ptr<const std::string> offered) {
        if (lost) return std::unexpected(write_refused());
        text = std::move(offered);
        Time t = server_time();
        // The server ignores a set whose time is older than the selection's last change, so
        // ownership is confirmed by asking for the owner rather than assumed.
        XSetSelectionOwner(d, clipboard, win, t);
        if (lost || XGetSelectionOwner(d, clipboard) != win) {
            owned = false;
            text.reset();
            return std::unexpected(write_refused());
        }
        owned = true;
        owned_since = t;
        return {};
    }

    // Reads `property` of our window whole, deleting it; nullopt when it is gone or not 8-bit data.
    std::optional<std::string> take_property(Atom* type_out) {
        std::string out;
        long offset = 0;
        for (;;) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            // Length and offset are in 32-bit units: each call asks for up to 4 MiB, and for 8-bit
            // data the offset advances by count / 4.
            if (XGetWindowProperty(d, win, prop, offset, 1L << 20, False, AnyPropertyType, &type, &format, &count,
                                   &after, &data) != Success) {
                return std::nullopt;
            }
            *type_out = type;
            // INCR means the owner sends the text in pieces; deleting the property tells it to
            // begin, and type_out = incr tells read to collect them.
            if (type == incr) {
                if (data) XFree(data);
                XDeleteProperty(d, win, prop);
                return std::string();
            }
            if (type == None || format != 8) {
                if (data) XFree(data);
                XDeleteProperty(d, win, prop);
                return std::nullopt;
            }
            out.append(reinterpret_cast<const char*>(data), count);
            XFree(data);
            if (after == 0) break;
            offset += static_cast<long>(count / 4);
        }
        XDeleteProperty(d, win, prop);
        return out;
    }

    std::expected<std::string, Error> read() {
        if (lost) return std::unexpected(read_failed());
        // Pending events are handled first, so a SelectionClear already received updates owned
        // before the owner is compared.
        drain_events();
        Window owner = XGetSelectionOwner(d, clipboard);
        if (lost) return std::unexpected(read_failed());
        if (owner == None) return std::unexpected(read_empty());
        if (owner == win) {
            // Our own selection is answered from text directly, without a conversion round trip.
            if (owned && text) return *text;
            return std::unexpected(read_empty());
        }
        // Any earlier value is deleted first, so the property read after SelectionNotify holds
        // only this owner's answer.
        XDeleteProperty(d, win, prop);
        XConvertSelection(d, clipboard, utf8, prop, win, CurrentTime);
        auto notify = wait_for(
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == win && e.xselection.selection == clipboard;
            },
            answer_deadline());
        // A wait that runs out is reported as empty; only a lost connection counts as a failure.
        if (!notify) return std::unexpected(lost ? read_failed() : read_empty());
        if (notify->xselection.property == None) return std::unexpected(read_empty());
        Atom type = None;
        auto first = take_property(&type);
        if (!first) return std::unexpected(read_empty());
        // Only what is typed as plain text counts, whatever a careless owner sends for our target.
        if (type == utf8) return os::lossy_utf8(*first);
        if (type != incr) return std::unexpected(read_empty());
        // Increments: each new value of the property is a piece; the empty piece ends the text.
        std::string whole;
        for (;;) {
            auto ev = wait_for(
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == prop &&
                           e.xproperty.state == PropertyNewValue;
                },
                answer_deadline());
            if (!ev) return std::unexpected(lost ? read_failed() : read_empty());
            Atom piece_type = None;
            auto piece = take_property(&piece_type);
            if (!piece) return std::unexpected(read_empty());
            // The empty piece ends the text; it is checked before piece_type, so its type doesn't
            // matter.
            if (piece->empty()) break;
            if (piece_type != utf8) return std::unexpected(read_empty());
            whole += *piece;
        }
        // Repair runs once on the whole text, since the pieces may split a character between them.
        return os::lossy_utf8(whole);
    }
};

Pasteboard::Pasteboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::shared_ptr<Pasteboard>, Error> Pasteboard::open(Options options, const char* display_name) {
    const Error unsupported{Error::Stage::Init, std::string(kNotSupported)};
    if (!display_name) {
        const char* env = std::getenv("DISPLAY");
        // Without DISPLAY there is nothing to connect to, so it is reported as not supported
        // before any attempt.
        if (!env || !*env) return std::unexpected(unsupported);
    }
    // Xlib's thread support must be enabled before the connection is opened, because this
    // connection is set up here and then used from the pasteboard thread.
    XInitThreads();
    Display* d = XOpenDisplay(display_name);
    if (!d) return std::unexpected(unsupported);
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->d = d;
    register_display(d);
    XSetIOErrorExitHandler(
        d, [](Display*, void* self) { static_cast<Impl*>(self)->lost = true; }, impl.get());
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) {
        unregister_display(d);
        XCloseDisplay(d);
        return std::unexpected(unsupported);
    }
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    // A 1×1 input-only window that is never mapped: it only owns the selection and receives
    // property events for server_time and increment reads.
    impl->win = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                              CWEventMask, &attrs);
    impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
    impl->utf8 = XInternAtom(d, "UTF8_STRING", False);
    impl->targets = XInternAtom(d, "TARGETS", False);
    impl->timestamp = XInternAtom(d, "TIMESTAMP", False);
    impl->incr = XInternAtom(d, "INCR", False);
    impl->prop = XInternAtom(d, "BRENIK_SELECTION", False);
    impl->time_prop = XInternAtom(d, "BRENIK_TIMESTAMP", False);
    std::size_t max_request = XExtendedMaxRequestSize(d);
    if (max_request == 0) max_request = XMaxRequestSize(d);
    // Room for the request header; and pieces small enough for any reader.
    std::size_t server_chunk = std::min<std::size_t>(max_request * 4 - 256, 256 * 1024);
    // A nonzero chunk_bytes can only lower the server-derived size.
    impl->chunk = options.chunk_bytes ? std::min(options.chunk_bytes, server_chunk) : server_chunk;
    XFlush(d);
    Impl* raw = impl.get();
    // The thread starts only after every field is set; the raw pointer stays valid because
    // ~Pasteboard joins the thread before impl_ is destroyed.
    impl->thread = std::thread([raw] { raw->loop(); });
    return std::shared_ptr<Pasteboard>(new Pasteboard(std::move(impl)));
}

Pasteboard::~Pasteboard() {
    {
        std::lock_guard lock(impl_->mu);
        // Set under mu, so loop sees it at its next check; the join then waits for loop to close
        // the connection, which gives up the selection.
        impl_->stopping = true;
    }
    impl_->wake();
    impl_->thread.join();
}

std::expected<std::string, Error> Pasteboard::read_text() {
    return impl_->call<std::expected<std::string, Error>>([this] { return impl_->read(); });
}

std::expected<void, Error> Pasteboard::clear() {
    return impl_->call<std::expected<void, Error>>([this] { return impl_->take(nullptr); });
}

std::expected<void, Error> Pasteboard::write_text(std::string text) {
    // The text is shared between text and any increment transfer instead of being copied for each.
    auto shared = std::make_shared<const std::string>(std::move(text));
    return impl_->call<std::expected<void, Error>>([this, shared] { return impl_->take(shared); });
}

// An atomic read, so it answers even while the pasteboard thread is busy.
bool Pasteboard::broken() const { return impl_->lost; }

namespace {
std::mutex g_general_mu;
std::shared_ptr<Pasteboard> g_general;
}  // namespace

std::expected<std::shared_ptr<Pasteboard>, Error> general() {
    // stale is declared before the lock and destroyed after it is released, so dropping a broken
    // instance joins its thread outside g_general_mu.
    std::shared_ptr<Pasteboard> stale;
    std::lock_guard lock(g_general_mu);
    if (g_general && !g_general->broken()) return g_general;
    stale = std::move(g_general);
    auto opened = Pasteboard::open();
    // On failure g_general stays empty, and the next call tries to open again.
    if (!opened) return std::unexpected(opened.error());
    g_general = *opened;
    return g_general;
}

void close_general() {
    std::shared_ptr<Pasteboard> last;
    {
        std::lock_guard lock(g_general_mu);
        // last is released after the lock ends; the thread is joined only when the last holder
        // elsewhere lets go as well.
        last = std::move(g_general);
    }
}

}  // namespace brenik::pasteboard
