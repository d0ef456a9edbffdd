/*
 * Tests the Pasteboard X selection client on its own, with xclip as the other program on the
 * shared test display, and also against displays that are absent, unreachable or killed. Each
 * PasteboardTest opens its own board through open(), which records any failure and returns null so
 * the test can stop at ASSERT_TRUE(board). Our writes are checked by reading back through both
 * xclip and read_text. Reads of xclip's writes are retried with eventually, because xclip takes
 * the selection in the background. The failure cases compare exact display texts, most of them
 * kEmptyRead.
 */
#include "platform/pasteboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.h"
#include "silent_owner.h"
#include "x_display.h"

namespace brenik::test {
namespace {

using pasteboard::Pasteboard;

// The text a failed read shows when no text is available: the read step's prefix joined to
// pasteboard::kEmpty.
const std::string kEmptyRead = "read: " + std::string(pasteboard::kEmpty);

// Default options with answer_wait cut to 300ms, so a read from an owner that never answers gives
// up quickly.
pasteboard::Options quick() {
    pasteboard::Options o;
    o.answer_wait = std::chrono::milliseconds(300);
    return o;
}

class PasteboardTest : public XDisplayTest {
protected:
    std::shared_ptr<Pasteboard> open(pasteboard::Options o = quick()) {
        auto board = Pasteboard::open(o);
        EXPECT_TRUE(board.has_value()) << board.error().display();
        // On failure the error has already been recorded by EXPECT_TRUE; null lets the caller
        // stop.
        return board ? *board : nullptr;
    }
    // Puts `text` on the clipboard from xclip and waits until xclip owns it.
    void xclip_write(const TempDir& dir, const std::string& text, const std::string& extra = "") {
        auto file = dir.path() / "in";
        write_file(file, text);
        // extra goes before -i, so a test can add options such as a target type.
        ASSERT_EQ(std::system(("xclip -selection clipboard " + extra + " -i < '" + file.string() + "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
};

// Texts whose exact bytes must survive, white space at both ends included.
const std::vector<std::string> kTexts = {
    "hello", "  leading and trailing  \n", "\tline one\nline two\r\n", "na\u00efve \u2014 \U0001F600", "x",
};

TEST_F(PasteboardTest, OurWriteIsWhatAnotherProgramReads) {
    auto board = open();
    ASSERT_TRUE(board);
    for (const auto& text : kTexts) {
        ASSERT_TRUE(board->write_text(text).has_value());
        EXPECT_EQ(capture("xclip -selection clipboard -o"), text);
        auto back = board->read_text();
        ASSERT_TRUE(back.has_value()) << back.error().display();
        EXPECT_EQ(*back, text);
    }
}

TEST_F(PasteboardTest, AnotherProgramsWriteIsWhatWeRead) {
    TempDir dir;
    auto board = open();
    ASSERT_TRUE(board);
    for (const auto& text : kTexts) {
        xclip_write(dir, text);
        std::string got;
        EXPECT_TRUE(eventually([&] {
            auto r = board->read_text();
            got = r ? *r : r.error().display();
            return got == text;
        })) << got;
    }
}

TEST_F(PasteboardTest, TargetsAreAnswered) {
    auto board = open();
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->write_text("t").has_value());
    // xclip lists the targets our owner offers; both UTF8_STRING and TARGETS must be among them.
    auto targets = capture("xclip -selection clipboard -o -t TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_NE(targets.find("TARGETS"), std::string::npos) << targets;
}

TEST_F(PasteboardTest, ClearedPasteboardOffersNoText) {
    auto board = open();
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->write_text("before").has_value());
    // After clear, our read fails with kEmptyRead and xclip prints nothing (its error output is
    // discarded).
    ASSERT_TRUE(board->clear().has_value());
    auto r = board->read_text();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), kEmptyRead);
    EXPECT_EQ(capture("xclip -selection clipboard -o 2>/dev/null"), "");
}

TEST_F(PasteboardTest, EmptyTextIsWrittenLikeAnyOther) {
    auto board = open();
    ASSERT_TRUE(board);
    // An empty text is a real value: it reads back as "" rather than as the empty-clipboard error.
    ASSERT_TRUE(board->write_text("").has_value());
    auto r = board->read_text();
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, "");
}

TEST_F(PasteboardTest, LargeTextsTravelInIncrements) {
    std::string big;
    // Numbered lines are appended until the text passes 3,000,000 bytes; every line differs, so a
    // lost or repeated chunk changes the text.
    for (int i = 0; big.size() < 3'000'000; ++i) big += "line " + std::to_string(i) + " \u00e9\u4e2d\n";
    TempDir dir;

    // Ours out, in small pieces so the increment path is taken.
    pasteboard::Options o = quick();
    // A 4096-byte chunk is far below the text's size, so the write must go out in many increments.
    o.chunk_bytes = 4096;
    auto board = open(o);
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->write_text(big).has_value());
    EXPECT_EQ(capture("xclip -selection clipboard -o"), big);

    // Theirs in: xclip sends texts beyond its request size in increments.
    std::string theirs = big + "end";
    xclip_write(dir, theirs);
    std::string got;
    EXPECT_TRUE(eventually([&] {
        auto r = board->read_text();
        got = r ? *r : r.error().display();
        return got == theirs;
    })) << got.size();
}

TEST_F(PasteboardTest, NoOwnerReadsAsEmpty) {
    {
        auto owner = open();
        ASSERT_TRUE(owner);
        ASSERT_TRUE(owner->write_text("gone soon").has_value());
    }  // closing the connection gives the selection up
    auto board = open();
    ASSERT_TRUE(board);
    auto r = board->read_text();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), kEmptyRead);
}

TEST_F(PasteboardTest, OwnerWithoutPlainTextReadsAsEmpty) {
    TempDir dir;
    // With -t image/png, xclip owns the selection but offers that type and not plain text.
    xclip_write(dir, "\x89PNG not really", "-t image/png");
    auto board = open();
    ASSERT_TRUE(board);
    // Waits until xclip really owns the selection with image/png, so the empty read below cannot
    // come from there being no owner yet.
    ASSERT_TRUE(eventually([] { return capture("xclip -selection clipboard -o -t TARGETS").find("image/png") != std::string::npos; }));
    auto r = board->read_text();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), kEmptyRead);
}

TEST_F(PasteboardTest, OwnerThatNeverAnswersReadsAsEmptyAfterTheWait) {
    // SilentOwner holds CLIPBOARD without ever answering, so the read ends after the 300ms
    // answer_wait from quick().
    SilentOwner silent;
    ASSERT_TRUE(silent.ok());

    auto board = open();
    ASSERT_TRUE(board);
    auto r = board->read_text();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), kEmptyRead);
}

TEST_F(PasteboardTest, CallersOnSeveralThreadsAreServedInTurn) {
    auto board = open();
    ASSERT_TRUE(board);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads each make 20 write-then-read pairs on one shared board.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::string text = "thread " + std::to_string(t) + " item " + std::to_string(i);
                if (!board->write_text(text)) ++failures;
                auto r = board->read_text();
                // Another thread may have written in between; any answer must be one of ours.
                if (!r || r->rfind("thread ", 0) != 0) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(PasteboardWithoutDisplay, OpeningFailsWithTheInitText) {
    ScopedEnv no_display("DISPLAY", std::nullopt);
    auto board = Pasteboard::open();
    ASSERT_FALSE(board.has_value());
    EXPECT_EQ(board.error().display(),
              "init: The selected clipboard is not supported with the current system configuration.");
}

TEST(PasteboardWithoutDisplay, UnreachableDisplayFailsWithTheInitText) {
    // ":9999" names a display with no server, while DISPLAY stays set.
    auto board = Pasteboard::open({}, ":9999");
    ASSERT_FALSE(board.has_value());
    EXPECT_EQ(board.error().display(),
              "init: The selected clipboard is not supported with the current system configuration.");
}

}  // namespace
}  // namespace brenik::test

namespace brenik::test {
namespace {

// A display of the test's own, so it can be taken away.
class PrivateXvfb {
public:
    // Xvfb is given the pipe's write end through -displayfd and writes the display number it chose
    // followed by a newline; if exec fails the child exits 127, the pipe closes with nothing
    // written and name_ stays empty.
    PrivateXvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "64x64x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        // For example, reading "1\n" gives the name ":1".
        if (!number.empty()) name_ = ":" + number;
    }
    ~PrivateXvfb() { stop(); }
    // Kills and reaps the server; resetting pid_ keeps the destructor from killing it a second
    // time.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(PasteboardLostDisplayTest, FailuresAreAnsweredAndTheProgramGoesOn) {
    // The test is skipped rather than failed when there is no Xvfb to start.
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    PrivateXvfb x;
    ASSERT_FALSE(x.name().empty());
    auto board = Pasteboard::open(quick(), x.name().c_str());
    ASSERT_TRUE(board.has_value()) << board.error().display();
    ASSERT_TRUE((*board)->write_text("before").has_value());
    // The server is killed after a successful write; both later calls must fail with their own
    // texts and the board must report itself broken.
    x.stop();
    auto read = (*board)->read_text();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(),
              "read: Unknown error while interacting with the clipboard: NSPasteboard#pasteboardItems errored");
    auto write = (*board)->write_text("after");
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().display(),
              "write: Unknown error while interacting with the clipboard: NSPasteboard#writeObjects: returned false");
    EXPECT_TRUE((*board)->broken());
}

}  // namespace
}  // namespace brenik::test
