// The clipboard actions and commands against another X client (xclip) on the test run's display.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/pasteboard.h"
#include "recording_tools.h"
#include "system/system.h"
#include "x_display.h"

namespace brenik::test {
namespace {

// Builds on XDisplayTest so xclip and the clipboard actions meet on the same display; dir_ holds
// the file that xclip_write feeds to xclip.
class ClipboardTest : public XDisplayTest {
protected:
    void xclip_write(const std::string& text) {
        auto file = dir_.path() / "in";
        write_file(file, text);
        // The text goes through a file and shell redirection, so its exact bytes reach xclip, edge
        // white space and newlines included, without being quoted on the command line; only a zero
        // exit status is checked.
        ASSERT_EQ(std::system(("xclip -selection clipboard -i < '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
    }
    // Reads through the action until it gives `text` (xclip takes the selection in the background).
    bool reads(const std::string& text, std::string* last) {
        // eventually retries the lambda; each try stores either the text read or the error's
        // display text in *last, so a failed expectation prints what was seen last.
        return eventually([&] {
            auto r = system::clipboard_read();
            *last = r ? *r : r.error().display();
            return *last == text;
        });
    }
    TempDir dir_;
};

TEST_F(ClipboardTest, RoundTripWithAnotherProgram) {
    // Tabs, spaces, trailing newlines and a non-ASCII character must all come back unchanged
    // through both xclip and our own read.
    const std::string ours = "  \tkept white space \u00e9\n\n";
    ASSERT_TRUE(system::clipboard_write(ours).has_value());
    EXPECT_EQ(capture("xclip -selection clipboard -o"), ours);
    auto back = system::clipboard_read();
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, ours);

    const std::string theirs = "\n from xclip \u4e2d ";
    xclip_write(theirs);
    std::string last;
    EXPECT_TRUE(reads(theirs, &last)) << last;
}

TEST_F(ClipboardTest, EmptyPasteboardReadsTheReadText) {
    ASSERT_TRUE(system::clipboard_write("soon gone").has_value());
    pasteboard::close_general();  // our connection ends, and with it the selection
    const std::string empty =
        "clipboard: read: The clipboard contents were not available in the requested format or the clipboard is empty.";
    auto r = system::clipboard_read();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), empty);
    Harness h;
    // The command path answers with the same text the action's error displays, as a failed reply
    // whose value is that string.
    auto reply = h.call("clipboard_read");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json(empty));
}

TEST_F(ClipboardTest, WorkerThreadIsServedWhileTheMainThreadIsBusy) {
    RecordingTools tools;
    auto release = tools.data() / "release";
    tools.add("osascript", {.before_exit = "while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done"});
    Harness h;
    // The "main thread" holds a page command until the worker is done with the clipboard.
    auto busy = std::async(std::launch::async, [&] {
        // The fake osascript loops until the release file exists; the 90s call limit is longer
        // than the 60s script timeout, so the call cannot end on its own before the worker
        // finishes.
        return h.call("applescript_run", {{"script", "wait"}, {"timeoutSec", 60}}, 90s);
    });

    auto worker = std::async(std::launch::async, [&] {
        // Failures are gathered into one string so every step runs and all of them are reported
        // together; an empty string means success.
        std::string failures;
        if (!system::clipboard_write(" from a worker ")) failures += "write;";
        if (capture("xclip -selection clipboard -o") != " from a worker ") failures += "xclip read;";
        xclip_write("worker reads this");
        std::string last;
        if (!reads("worker reads this", &last)) failures += "read: " + last;
        return failures;
    });
    EXPECT_EQ(worker.get(), "");
    // wait_for(0s) reports timeout only while the page command is still running, which shows the
    // worker's clipboard calls were served while it was held.
    EXPECT_EQ(busy.wait_for(0s), std::future_status::timeout) << "the page command ended before the worker was done";
    // Creating the release file ends the fake osascript's loop, so the busy call can return and be
    // checked.
    write_file(release, "");
    auto result = busy.get();
    EXPECT_TRUE(result.ok) << result.value;
}

TEST_F(ClipboardTest, HeadlessProgramOwnsWhatItWrote) {
    Driver d;
    auto w = d.request(1, "clipboard_write", {{"text", " headless \n"}});
    ASSERT_EQ(w["ok"], true) << w;
    // A successful write replies with a null value.
    EXPECT_EQ(w["value"], nullptr);
    EXPECT_EQ(capture("xclip -selection clipboard -o"), " headless \n");

    xclip_write("for the driver");
    Json last;
    EXPECT_TRUE(eventually([&] {
        last = d.request(2, "clipboard_read");
        return last["value"] == "for the driver";
    })) << last;

    // The pasteboard thread ends with the program.
    d.close_input();
    // Closing the driver's input must let the program exit with status 0 within 20s.
    EXPECT_EQ(d.wait_exit(20s), 0) << d.stderr_text();
}

}  // namespace
}  // namespace brenik::test
