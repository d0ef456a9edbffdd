// 200 system.info requests through the bridge (fake `hostname` and `sw_vers` on PATH), sent all at once
// and then one after another: total time and the median time from send to reply.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "platform/json_reader.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "support/fixtures.h"
#include "support/ws_peer.h"
#include "system_bridge/bridge_task.h"

using namespace brenik;
using Clock = std::chrono::steady_clock;

namespace {

// Each phase sends this many requests, and the concurrent phase waits for this many distinct
// replies.
constexpr int kRequests = 200;

// total_ms runs from the phase start to the latest arrival, median_ms comes from the sorted
// per-request latencies, and answered counts the distinct request ids that got a response.
struct Figures {
    double total_ms = 0;
    double median_ms = 0;
    int answered = 0;
};

// The doubled braces are fmt escapes for literal JSON braces; `id` becomes the requestId that the
// response is matched by.
std::string request(const std::string& id) {
    return fmt::format(R"({{"type":"system.request","requestId":"{}","action":"system.info"}})", id);
}

// Notes the arrival of every reply not seen yet; true once `want` replies have come.
struct Replies {
    // Both maps are keyed by request id: `sent` is filled by the caller before each send, and
    // `arrived` is filled by collect.
    std::map<std::string, Clock::time_point> sent;
    std::map<std::string, Clock::time_point> arrived;
    // Index into the peer's texts, which hold every message received so far, earlier phases
    // included, so each message is parsed only once.
    std::size_t seen = 0;

    bool collect(const test::WsPeer& p, std::size_t want) {
        auto texts = p.texts();
        for (; seen < texts.size(); ++seen) {
            auto v = json::parse_value(texts[seen]);
            // Messages that are not JSON objects, and objects of any other type, are skipped but
            // still counted in `seen`.
            if (!v || !v->is_object() || v->value("type", "") != "system.response") continue;
            // emplace keeps the first arrival time when a requestId repeats, so duplicates neither
            // move the time nor raise the count.
            arrived.emplace(v->value("requestId", ""), Clock::now());
        }
        return arrived.size() >= want;
    }
    Figures figures(Clock::time_point start) const {
        std::vector<double> each;
        Clock::time_point last = start;
        for (auto& [id, at] : arrived) {
            // sent.at throws std::out_of_range for an id this phase did not send, which is why the
            // second phase starts its `seen` past the first phase's messages.
            each.push_back(std::chrono::duration<double, std::milli>(at - sent.at(id)).count());
            last = std::max(last, at);
        }
        std::sort(each.begin(), each.end());
        Figures f;
        f.answered = static_cast<int>(each.size());
        f.total_ms = std::chrono::duration<double, std::milli>(last - start).count();
        // This is the upper middle value: 200 latencies give index 100, the 101st smallest.
        f.median_ms = each.empty() ? 0 : each[each.size() / 2];
        return f;
    }
};

}  // namespace

int main() {
    log::install();
    log::set_filter("warn");
    test::TempHome home;
    test::FakeTools tools;
    tools.add("hostname", "echo bench-host");
    tools.add("sw_vers", "echo 14.2");
    tools.add("ifconfig", "exit 1");

    rt::Runtime runtime;
    test::WsPeer peer;
    rt::Task bridge = runtime.spawn(system_bridge::run_system_bridge(runtime, peer.url(), std::nullopt));
    // The first text the bridge sends counts as proof that it has connected; the wait gives up
    // after 20 seconds.
    if (!peer.wait_for([](const test::WsPeer& p) { return !p.texts().empty(); }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "the bridge did not connect\n");
        return 1;
    }

    Replies together;
    auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        std::string id = fmt::format("c{}", i);
        together.sent[id] = Clock::now();
        peer.send_text(request(id));
    }
    // The result of wait_for is ignored; after the 120-second limit, figures reports only the
    // replies that did arrive.
    peer.wait_for([&](const test::WsPeer& p) { return together.collect(p, kRequests); }, std::chrono::seconds(120));
    Figures c = together.figures(start);

    Replies in_turn;
    // Starting past the concurrent phase's messages keeps its "c" ids out of `arrived`, where
    // sent.at would not find them.
    in_turn.seen = together.seen;
    start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        std::string id = fmt::format("s{}", i);
        in_turn.sent[id] = Clock::now();
        peer.send_text(request(id));
        // Each request waits for its own reply, up to 20 seconds, before the next is sent, so at
        // most one is in flight.
        peer.wait_for([&](const test::WsPeer& p) { return in_turn.collect(p, i + 1); }, std::chrono::seconds(20));
    }
    Figures s = in_turn.figures(start);

    std::printf("concurrent: %d/%d answered in %.1f ms, median %.2f ms per request\n", c.answered, kRequests, c.total_ms,
                c.median_ms);
    std::printf("one after another: %d/%d answered in %.1f ms, median %.2f ms per request\n", s.answered, kRequests,
                s.total_ms, s.median_ms);
    std::fflush(stdout);
    log::set_filter("off");
    bridge.abort();
    runtime.shutdown();
    // The exit status is 0 only when both phases got all 200 replies.
    return c.answered == kRequests && s.answered == kRequests ? 0 : 1;
}
