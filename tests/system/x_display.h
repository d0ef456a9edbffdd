// Clipboard tests share the test run's X display: this fixture skips without one and makes the
// suites that touch the CLIPBOARD selection take turns.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace brenik::test {

class XDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "DISPLAY is not set (scripts/test.sh provides an X display)";
        if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
        std::string name = std::string("/tmp/brenik-clipboard-") + (display[0] == ':' ? display + 1 : display) + ".lock";
        lock_fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(lock_fd_, 0);
        ASSERT_EQ(::flock(lock_fd_, LOCK_EX), 0);
    }
    void TearDown() override {
        if (lock_fd_ >= 0) ::close(lock_fd_);
    }

    // Runs a shell command line and returns its standard output.
    static std::string capture(const std::string& command) {
        std::string out;
        FILE* f = ::popen(command.c_str(), "r");
        if (!f) return out;
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
        return out;
    }

    // Waits (generously) until `pred` holds.
    static bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred();
    }

private:
    int lock_fd_ = -1;
};

}  // namespace brenik::test
