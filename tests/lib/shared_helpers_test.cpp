/*
 * Tests small platform helpers shared across the program: RFC 3339 time stamps, generated
 * identifiers, lossy UTF-8 decoding and debug quoting, OS error text, strict base64 decoding, and
 * the home and application data folders.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/base64.h"
#include "platform/os.h"
#include "platform/time.h"

namespace brenik {
namespace {

TEST(TimeStamps, UseTheFewestFractionDigitsAndANumericOffset) {
    using namespace std::chrono;
    // Fractions print with 3, 6 or 9 digits, the fewest that hold the value: 120 ms gives .120, 1
    // µs gives .000001, 7 ns needs all nine, and whole seconds get none.
    sys_seconds base = sys_days{year{2026} / 12 / 15} + hours{20} + minutes{7} + seconds{5};
    EXPECT_EQ(rfc3339(base), "2026-12-15T20:07:05+00:00");
    EXPECT_EQ(rfc3339(base + milliseconds{120}), "2026-12-15T20:07:05.120+00:00");
    EXPECT_EQ(rfc3339(base + microseconds{1}), "2026-12-15T20:07:05.000001+00:00");
    EXPECT_EQ(rfc3339(base + nanoseconds{7}), "2026-12-15T20:07:05.000000007+00:00");
}

TEST(Identifiers, PendingAndStreamIdsHaveTheirForms) {
    // Pending ids are cmd_ followed by 19 digits. Stream ids have the hex layout of a version 4
    // UUID without dashes, and 100 draws must all be distinct.
    EXPECT_TRUE(std::regex_match(new_pending_id(), std::regex("cmd_[0-9]{19}")));
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = new_stream_id();
        ASSERT_TRUE(std::regex_match(id, std::regex("stream_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated three-byte sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::lossy_utf8(c.in), c.out);
        // valid_utf8 must agree with lossy decoding: input is valid exactly when decoding leaves
        // it unchanged.
        EXPECT_EQ(os::valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8, DebugFormEscapesQuotesControlsAndUnprintables) {
    // The literal is read as a C string, so it stops at the embedded NUL and only text up to the
    // carriage return is quoted. The next call passes the NUL with an explicit length.
    EXPECT_EQ(os::debug_quoted("it's \u00e9\r\0x"), "\"it's \u00e9\\r\"");
    EXPECT_EQ(os::debug_quoted(std::string("a\0b", 3)), "\"a\\0b\"");
    EXPECT_EQ(os::debug_quoted("\x7f\u200b\u0301"), "\"\\u{7f}\\u{200b}\\u{301}\"");
    EXPECT_EQ(os::debug_quoted("q\"b\\s\t\n\x1b"), "\"q\\\"b\\\\s\\t\\n\\u{1b}\"");
}

TEST(OsErrors, TextCarriesDescriptionAndNumber) {
    // The text is the system description followed by (os error N), whether built from a raw number
    // or an error_code.
    EXPECT_EQ(os::error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(os::error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
    EXPECT_EQ(base64::encode(std::string_view("hello")), "aGVsbG8=");
    EXPECT_EQ(base64::decode("aGVsbG8="), "hello");
    EXPECT_EQ(base64::decode(""), "");
    // Rejected forms: missing padding, nonzero unused bits, an inner space, a trailing newline,
    // excess padding, padding in the middle and a character outside the alphabet.
    for (const char* bad : {"aGVsbG8", "aGVsbG9=", "aGVs bG8=", "aGVsbG8=\n", "a===", "aG=sbG8=", "aGVsbG8*"})
        EXPECT_FALSE(base64::decode(bad)) << bad;
}

TEST(Folders, HomeComesFromTheEnvironmentWhenSet) {
    // HOME is saved first and restored at the end so other tests see the original environment.
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    setenv("HOME", "/tmp/somewhere", 1);
    EXPECT_EQ(os::home_dir(), "/tmp/somewhere");
    // The data folder is Library/Application Support under home, followed by the bundle
    // identifier.
    EXPECT_EQ(os::app_data_dir(), "/tmp/somewhere/Library/Application Support/com.brenik.desktop");
    // An empty HOME is not taken as the home folder.
    setenv("HOME", "", 1);
    EXPECT_FALSE(os::home_dir().empty());  // falls back to the user database
    if (old) setenv("HOME", saved.c_str(), 1);
    else unsetenv("HOME");
}

}  // namespace
}  // namespace brenik
