// Sync link figures against local in-process peers: round trip sync_send → echo → "sync://message"
// (median, p99), one-way messages per second, and connect-to-drained for 1,000 queued messages.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/log.h"
#include "support/fixtures.h"
#include "support/ws_peer.h"
#include "sync/sync.h"

using namespace brenik;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t message_count(const test::TestShell& shell) {
    std::size_t n = 0;
    for (const auto& e : shell.events()) n += e.name == "sync://message";
    return n;
}

// Polls sync_status for up to 10 seconds after connecting; false means "connected" never appeared,
// and main then exits with 1.
bool connect(test::Harness& h, const std::string& url) {
    h.call("sync_connect", {{"args", {{"url", url}}}});
    return test::eventually([&] { return h.call("sync_status").value["state"] == "connected"; }, 10s);
}

// Fractional microseconds, e.g. 1500 ns gives 1.5.
double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main() {
    brenik::log::set_filter("warn");
    test::Harness h;
    h.app.manage(std::make_shared<sync::SyncState>());

    {  // Round trip through an echo peer.
        test::WsPeer echo(test::WsPeer::Options{.echo = true});
        if (!connect(h, echo.url())) return 1;
        const int n = 2000;
        std::vector<double> samples;
        for (int i = 0; i < n; ++i) {
            // The baseline is read before sending, so the wait below ends on the first new message
            // event and not on an older one.
            std::size_t before = message_count(h.shell);
            auto t0 = Clock::now();
            h.call("sync_send", {{"message", {{"i", i}}}});
            h.shell.wait_for([&](const auto& ev) {
                std::size_t m = 0;
                for (const auto& e : ev) m += e.name == "sync://message";
                return m > before;
            });
            samples.push_back(us(Clock::now() - t0));
            // After samples 499, 999, and so on, the event record is cleared to keep the scan
            // short; the next iteration reads a fresh baseline.
            if (i % 500 == 499) h.shell.clear();
        }
        // Sorting lets median and p99 be picked by index: with n = 2000, samples[1000] and
        // samples[1980].
        std::sort(samples.begin(), samples.end());
        std::printf("round trip sync_send -> sync://message: median %.1f us, p99 %.1f us (%d messages)\n",
                    samples[n / 2], samples[n * 99 / 100], n);
        h.call("sync_disconnect");
        h.shell.clear();
    }

    {  // One way.
        test::WsPeer sink;
        if (!connect(h, sink.url())) return 1;
        const int n = 50000;
        auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) h.call("sync_send", {{"message", {{"i", i}, {"pad", "0123456789abcdef"}}}});
        // Timing stops only when the sink has counted all 50,000 text frames, so the rate covers
        // delivery and not just the sync_send calls.
        sink.wait_for([&](const test::WsPeer& p) { return p.text_count() >= static_cast<std::size_t>(n); }, 60s);
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("one way: %d messages in %.3f s = %.0f messages/s\n", n, secs, n / secs);
        h.call("sync_disconnect");
        h.shell.clear();
    }

    {  // Drain of a full queue.
        test::WsPeer sink;
        // These sends happen before any connect, so they queue; the clock starts only afterwards,
        // measuring connect plus drain alone.
        for (int i = 0; i < 1000; ++i) h.call("sync_send", {{"message", {{"i", i}}}});
        auto t0 = Clock::now();
        h.call("sync_connect", {{"args", {{"url", sink.url()}}}});
        sink.wait_for([](const test::WsPeer& p) { return p.text_count() >= 1000; }, 60s);
        // us() gives microseconds; dividing by 1000 prints milliseconds.
        std::printf("connect to drained (1000 queued messages): %.2f ms\n", us(Clock::now() - t0) / 1000.0);
        h.call("sync_disconnect");
    }
    return 0;
}
