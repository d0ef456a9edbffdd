/*
 * Formats UTC time stamps as RFC 3339 text and makes identifiers: secure random bytes from
 * OpenSSL, a time-based command id, and random version-4 UUID hex.
 */
#include "platform/time.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace brenik {

std::string rfc3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    auto secs = ns_total / 1'000'000'000;
    auto ns = ns_total % 1'000'000'000;
    // Before 1970 the remainder is negative. For example, -0.5 s gives secs 0 and ns -500000000,
    // which becomes secs -1 and ns 500000000, so the fraction printed is positive.
    if (ns < 0) {
        ns += 1'000'000'000;
        --secs;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Uses the shortest of 3, 6 or 9 digits that loses nothing. For example, 1500000 ns is not
    // whole milliseconds but is whole microseconds, so it prints .001500.
    if (ns != 0) {
        if (ns % 1'000'000 == 0) out += fmt::format(".{:03}", ns / 1'000'000);
        else if (ns % 1'000 == 0) out += fmt::format(".{:06}", ns / 1'000);
        else out += fmt::format(".{:09}", ns);
    }
    out += "+00:00";
    return out;
}

std::string rfc3339_now() { return rfc3339(std::chrono::system_clock::now()); }

void secure_random(void* out, std::size_t n) {
    if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) != 1) {
        std::fputs("secure random source failed\n", stderr);
        std::abort();
    }
}

std::string new_pending_id() {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return fmt::format("cmd_{}", ns);
}

std::string uuid_v4_simple() {
    std::array<unsigned char, 16> b;
    secure_random(b.data(), b.size());
    // Sets the version nibble to 4 and the top variant bits to 10, as a version-4 UUID requires.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(32);
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned char c : b) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    return out;
}

std::string new_stream_id() { return "stream_" + uuid_v4_simple(); }

}  // namespace brenik
