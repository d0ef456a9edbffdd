/*
 * Tests the log filter. level_for resolves a comma-separated directive spec to a level for one
 * logger target. Capture records the formatted lines that pass a filter installed with set_filter.
 * The cases pin down several rules: the longest matching module path wins whatever the directive
 * order, a bare level sets the default, and a bare path means trace. A path also matches only
 * whole segments, so brenik_app does not cover brenik_app_lib.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

namespace brenik::log {
namespace {

using spdlog::level::level_enum;

// One row of the filter table: a directive spec, the target it is resolved for, and the level
// expected back.
struct FilterCase {
    std::string spec;
    std::string target;
    level_enum level;
};

// Lets gtest name a failing parameter by its spec and target rather than printing the raw struct.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.spec << " / " << c.target; }

class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, MostSpecificDirectiveWins) {
    EXPECT_EQ(level_for(GetParam().spec, GetParam().target), GetParam().level)
        << GetParam().spec << " / " << GetParam().target;
}

// Example: with brenik_app_lib::vault=warn,brenik_app_lib=debug, target brenik_app_lib::vault
// matches both directives and the longer path gives warn. brenik_app_lib::sync matches only the
// shorter one and gets debug. An empty spec falls back to info.
INSTANTIATE_TEST_SUITE_P(
    Log, Filter,
    ::testing::Values(FilterCase{"", "brenik_app_lib", spdlog::level::info},
                      FilterCase{"info", "brenik_app_lib::vault", spdlog::level::info},
                      FilterCase{"error", "brenik_app_lib::sync", spdlog::level::err},
                      FilterCase{"brenik_app_lib=debug", "brenik_app_lib::vault", spdlog::level::debug},
                      FilterCase{"brenik_app_lib=debug,brenik_app_lib::vault=warn", "brenik_app_lib::vault",
                                 spdlog::level::warn},
                      FilterCase{"brenik_app_lib::vault=warn,brenik_app_lib=debug", "brenik_app_lib::vault",
                                 spdlog::level::warn},
                      FilterCase{"brenik_app_lib::vault=warn,brenik_app_lib=debug", "brenik_app_lib::sync",
                                 spdlog::level::debug},
                      FilterCase{"warn,brenik_app_lib::sync=trace", "brenik_app_lib::files", spdlog::level::warn},
                      FilterCase{"brenik_app=debug", "brenik_app_lib", spdlog::level::info},  // not a parent
                      FilterCase{"brenik_app_lib::vault", "brenik_app_lib::vault", spdlog::level::trace},
                      FilterCase{"off", "brenik_app_lib", spdlog::level::off},
                      FilterCase{"brenik_app_lib=loud,error", "brenik_app_lib", spdlog::level::err}));

// Two of the three directives are malformed, so exactly two warnings are expected, the first
// naming the bad value, and the valid bare debug still sets the level.
TEST(Log, BadDirectivesWarnOnceEachAndAreIgnored) {
    std::vector<std::string> warnings;
    EXPECT_EQ(level_for("brenik_app_lib=loud,debug,a=b=c", "brenik_app_lib", &warnings), spdlog::level::debug);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("brenik_app_lib=loud"), std::string::npos);
}

TEST(Log, CaptureSeesRecordsThatPassTheFilter) {
    // Sync records are capped at error while everything else passes at info, so both the app debug
    // and the sync warn must be dropped.
    set_filter("info,brenik_app_lib::sync=error");
    Capture cap;
    app().info("shown");
    app().debug("hidden");
    sync().warn("hidden too");
    sync().error("sync failed");
    // Puts back a plain info filter before checking, so later tests in the same process do not
    // inherit the sync override.
    set_filter("info");
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{"INFO brenik_app_lib: shown", "ERROR brenik_app_lib::sync: sync failed"}));
}

}  // namespace
}  // namespace brenik::log
