/*
 * Drives the headless program through test::Driver: it sends request lines, reads the replies, and
 * checks the exit code and the stderr text. Each test runs in a temporary home. The tests cover
 * replies to unknown commands, the id and error text for malformed lines, and the order of the
 * start-up log records. They also cover exit code zero at end of input and how the BRENIK_LOG
 * filter changes what is logged.
 */
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace brenik {
namespace {

using test::Driver;

TEST(HeadlessDriver, AnswersUnknownCommandsAndEchoesIds) {
    test::TempHome home;
    Driver d;
    // Every id comes back unchanged in the reply, whether a number, a string, an object or null.
    for (const Json& id : {Json(1), Json("abc"), Json{{"nested", Json::array({1, 2})}}, Json(nullptr)}) {
        auto reply = d.request(id, "greet", Json::object());
        EXPECT_EQ(reply, (Json{{"id", id}, {"ok", false}, {"error", "Command greet not found"}}));
    }
}

TEST(HeadlessDriver, RefusesMalformedRequestLines) {
    test::TempHome home;
    Driver d;
    struct Case {
        std::string line;
        Json id;
        std::string error_prefix;
    } cases[] = {
        {"not json", nullptr, "bad request: expected ident"},
        {"[1,2]", nullptr, "bad request: not a JSON object"},
        {R"({"id":7})", 7, "bad request: \"cmd\" must be a string"},
        {R"({"id":8,"cmd":3})", 8, "bad request: \"cmd\" must be a string"},
        {R"({"id":9,"cmd":"x","args":{},"bytes":""})", 9, "bad request: \"args\" and \"bytes\" cannot both be given"},
        {R"({"id":10,"cmd":"x","bytes":"***"})", 10, "bad request: \"bytes\" must be Base64 text"},
    };
    // An id is echoed only when the line parses as an object holding one; otherwise it is null.
    // Only the start of each error text is compared.
    for (const auto& c : cases) {
        d.send_line(c.line);
        auto reply = d.next();
        ASSERT_TRUE(reply) << c.line;
        EXPECT_EQ((*reply)["id"], c.id) << c.line;
        EXPECT_EQ((*reply)["ok"], false);
        EXPECT_TRUE((*reply)["error"].get<std::string>().starts_with(c.error_prefix)) << (*reply)["error"];
    }
    // Keys in any order, and the driver keeps serving after bad lines.
    d.send_line(R"({"args":{},"cmd":"greet","id":11})");
    auto reply = d.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"], "Command greet not found");
}

TEST(HeadlessDriver, ExitsWithZeroAtEndOfInputAfterStartUpRecords) {
    test::TempHome home;
    Driver d({{"BRENIK_LOG", std::nullopt}});
    d.send_line(R"({"id":1,"cmd":"greet"})");
    d.close_input();
    auto reply = d.next();
    ASSERT_TRUE(reply);
    // Closing input ends the program with code zero once the pending request is answered.
    EXPECT_EQ(d.wait_exit(), 0);
    std::string log = d.stderr_text();
    auto executor = log.find("P1 executor: ready");
    auto sync = log.find("P2 sync: ready (idle, awaiting sync_connect)");
    auto system = log.find("P3 system: ready (clipboard / applescript / cliclick / app)");
    ASSERT_NE(executor, std::string::npos) << log;
    ASSERT_NE(sync, std::string::npos) << log;
    ASSERT_NE(system, std::string::npos) << log;
    // find returns the first occurrence, so these comparisons require P1, P2 and P3 to be logged
    // in that order.
    EXPECT_LT(executor, sync);
    EXPECT_LT(sync, system);
}

TEST(HeadlessDriver, ErrorOnlyFilterHidesTheInfoRecords) {
    test::TempHome home;
    Driver d({{"BRENIK_LOG", std::string("error")}});
    d.close_input();
    EXPECT_EQ(d.wait_exit(), 0);
    // With only errors let through, none of the info start-up records reach stderr.
    EXPECT_EQ(d.stderr_text().find("P1 executor: ready"), std::string::npos);
}

TEST(HeadlessDriver, UnparseableFilterDirectiveWarnsAndIsIgnored) {
    test::TempHome home;
    Driver d({{"BRENIK_LOG", std::string("brenik_app_lib=loud")}});
    d.close_input();
    EXPECT_EQ(d.wait_exit(), 0);
    std::string log = d.stderr_text();
    // The unparseable directive is quoted back in the log, and info records still appear, so
    // logging continues despite it.
    EXPECT_NE(log.find("brenik_app_lib=loud"), std::string::npos) << log;
    EXPECT_NE(log.find("P1 executor: ready"), std::string::npos) << log;
}

}  // namespace
}  // namespace brenik
