/*
 * Exercises the command dispatcher. sync_command and async_command pair a handler with a table of
 * argument specs. Calling handle on a Request decodes each spec from the payload in table order,
 * runs the handler, and sends one Reply through the request's callback. The tests cover how each
 * argument kind decodes or fails and with what message. They also cover non-object and bytes
 * payloads, managed state, void and failing results, async handlers on the runtime, and unknown
 * command names.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/json_reader.h"
#include "support/fixtures.h"

namespace brenik {
namespace {

struct Unit {};
// Handler error type; when a handler fails, its display() text becomes the reply, encoded as a
// JSON string.
struct Failure {
    std::string text;
    std::string display() const { return text; }
};

// Runs one hand-made command row against a payload and returns the reply.
Reply run(App& app, const Command& c, Payload payload) {
    // The promise sits behind a shared_ptr, so the callback can be copied and keeps the promise
    // alive until it is called, even when the reply arrives after handle has returned.
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    Request req{std::string(c.name), std::move(payload), "brenik://localhost/index.html",
                [p](Reply r) { p->set_value(std::move(r)); }};
    c.handle(app, req);
    // A reply not ready within ten seconds fails the test here, before f.get() blocks on it.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
}

// Echoes every decoded argument, so the decoding of each kind shows in the reply.
Command echo_command() {
    // The specs after the lambda match its parameters by position. Each spec names the payload key
    // in camelCase (e.g. "optText"), while the echoed output field uses snake_case (opt_text);
    // DecodeCase::expected searches for the snake_case form.
    return sync_command(
        "echo",
        [](std::string text, bool flag, std::optional<std::string> opt_text, std::optional<bool> opt_flag,
           std::optional<std::uint64_t> number, std::optional<std::vector<std::string>> list,
           std::vector<std::string> required_list, Json any) -> std::expected<OJson, Failure> {
            OJson out;
            out["text"] = text;
            out["flag"] = flag;
            out["opt_text"] = opt_text ? OJson(*opt_text) : OJson();
            out["opt_flag"] = opt_flag ? OJson(*opt_flag) : OJson();
            out["number"] = number ? OJson(*number) : OJson();
            out["list"] = list ? OJson(*list) : OJson();
            out["required_list"] = required_list;
            // The any_object case sends {"b":1,"a":2} and expects {"a":2,"b":1} back, so key order
            // in the reply is sorted rather than the order given.
            out["any"] = OJson::parse(any.dump());
            return out;
        },
        args::text("text"), args::boolean("flag"), args::opt_text("optText"), args::opt_bool("optFlag"),
        args::opt_u64("number"), args::opt_texts("list"), args::texts("requiredList"), args::any("any"));
}

// Gives a valid value for every required key and leaves the optional keys out, so each case
// changes one key against an otherwise passing payload. any is null here, and null counts as
// present for args::any.
Json base_args() {
    return Json{{"text", "t"}, {"flag", true}, {"requiredList", Json::array({"a"})}, {"any", nullptr}};
}

struct DecodeCase {
    std::string name;
    std::string key;
    Json value;  // replaces (or, when "$missing", removes) the key in base_args
    bool ok;
    std::string expected;  // the error text, or the echoed value of the key's output field as JSON
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, ByArgumentKind) {
    test::Harness h;
    const auto& c = GetParam();
    Json a = base_args();
    if (c.value == "$missing") a.erase(c.key);
    else a[c.key] = c.value;
    Reply r = run(h.app, echo_command(), Payload(a));
    // A failed reply's json is a JSON string holding the error text, so it is parsed and compared
    // whole. A successful reply carries every echoed field, so only the case's one field is
    // searched for as a substring.
    ASSERT_EQ(r.ok, c.ok) << r.json;
    if (!c.ok) {
        EXPECT_EQ(*json::parse_value(r.json), Json(c.expected));
    } else {
        EXPECT_NE(r.json.find(c.expected), std::string::npos) << r.json;
    }
}

// Null on an optional key reads as absent, but on a required key it is a type error. A u64 must be
// a non-negative integer, so even 2.0 fails while the full u64 maximum passes. Each message is
// prefixed with the key and command name.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, Decoding,
    ::testing::Values(
        DecodeCase{"text_missing", "text", "$missing", false,
                   "invalid args `text` for command `echo`: command echo missing required key text"},
        DecodeCase{"text_number", "text", 5, false,
                   "invalid args `text` for command `echo`: invalid type: integer `5`, expected a string"},
        DecodeCase{"text_null", "text", nullptr, false,
                   "invalid args `text` for command `echo`: invalid type: null, expected a string"},
        DecodeCase{"flag_string", "flag", "yes", false,
                   "invalid args `flag` for command `echo`: invalid type: string \"yes\", expected a boolean"},
        DecodeCase{"opt_text_null_is_absent", "optText", nullptr, true, "\"opt_text\":null"},
        DecodeCase{"opt_text_given", "optText", "x", true, "\"opt_text\":\"x\""},
        DecodeCase{"opt_flag_number", "optFlag", 1, false,
                   "invalid args `optFlag` for command `echo`: invalid type: integer `1`, expected a boolean"},
        DecodeCase{"number_negative", "number", -1, false,
                   "invalid args `number` for command `echo`: invalid value: integer `-1`, expected u64"},
        DecodeCase{"number_float", "number", 1.5, false,
                   "invalid args `number` for command `echo`: invalid type: floating point `1.5`, expected u64"},
        DecodeCase{"number_float_whole", "number", 2.0, false,
                   "invalid args `number` for command `echo`: invalid type: floating point `2.0`, expected u64"},
        DecodeCase{"number_max", "number", std::numeric_limits<std::uint64_t>::max(), true,
                   "\"number\":18446744073709551615"},
        DecodeCase{"list_of_numbers", "list", Json::array({1}), false,
                   "invalid args `list` for command `echo`: invalid type: integer `1`, expected a string"},
        DecodeCase{"list_not_array", "list", "a", false,
                   "invalid args `list` for command `echo`: invalid type: string \"a\", expected a sequence"},
        DecodeCase{"required_list_missing", "requiredList", "$missing", false,
                   "invalid args `requiredList` for command `echo`: command echo missing required key requiredList"},
        DecodeCase{"any_null_is_a_value", "any", nullptr, true, "\"any\":null"},
        DecodeCase{"any_missing", "any", "$missing", false,
                   "invalid args `any` for command `echo`: command echo missing required key any"},
        DecodeCase{"any_object", "any", Json{{"b", 1}, {"a", 2}}, true, "\"any\":{\"a\":2,\"b\":1}"}),
    [](const auto& info) { return info.param.name; });

TEST(Dispatcher, StopsAtTheFirstFailingParameterInTableOrder) {
    test::Harness h;
    // Both `text` and `flag` are wrong: `text` comes first.
    Reply r = run(h.app, echo_command(), Payload(Json{{"text", 1}, {"flag", "x"}}));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.json.find("invalid args `text`"), std::string::npos) << r.json;
}

// A non-object payload is read as having no keys, so the first required key, text, reports as
// missing even though the array holds fitting values.
TEST(Dispatcher, PayloadThatIsNotAnObjectHasNoKeys) {
    test::Harness h;
    Reply r = run(h.app, echo_command(), Payload(Json::array({"t", true})));
    EXPECT_EQ(*json::parse_value(r.json),
              Json("invalid args `text` for command `echo`: command echo missing required key text"));
}

// Against a bytes payload even an optional key fails instead of reading as absent.
TEST(Dispatcher, BytesPayloadFailsEveryKeyedArgument) {
    test::Harness h;
    auto optional_only = sync_command(
        "opt", [](std::optional<bool>) -> std::expected<void, Failure> { return {}; }, args::opt_bool("flag"));
    Reply r = run(h.app, optional_only, Payload(Bytes{1, 2}));
    EXPECT_EQ(*json::parse_value(r.json),
              Json("invalid args `flag` for command `opt`: command opt expected a value for key flag but the IPC "
                   "call used a bytes payload"));
}

struct Store {
    int value = 7;
};

// The State spec is checked before path is looked up, so the first call reports missing state
// although path is missing too. Once a Store is managed, the same command succeeds.
TEST(Dispatcher, MissingStateIsReportedBeforeAnyKey) {
    test::Harness h;
    auto c = sync_command(
        "file_read", [](std::shared_ptr<Store>, std::string) -> std::expected<int, Failure> { return 1; },
        args::State<Store>{}, args::text("path"));
    Reply r = run(h.app, c, Payload(Json::object()));
    EXPECT_EQ(*json::parse_value(r.json),
              Json("state not managed for field `state` on command `file_read`. You must call `.manage()` before "
                   "using this command"));

    h.app.manage(std::make_shared<Store>());
    r = run(h.app, c, Payload(Json{{"path", "p"}}));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "1");
}

// manage refuses a second value of a type already managed and returns false.
TEST(Dispatcher, ManagesEachTypeOnce) {
    test::Harness h;
    EXPECT_TRUE(h.app.manage(std::make_shared<Store>()));
    EXPECT_FALSE(h.app.manage(std::make_shared<Store>()));
}

// A void success replies with the JSON text null. A failure replies with its display text as a
// JSON string, with the inner quotes escaped.
TEST(Dispatcher, RepliesWithNullForVoidAndTheErrorTextForFailures) {
    test::Harness h;
    auto ok = sync_command("ok", []() -> std::expected<void, Failure> { return {}; });
    auto bad = sync_command("bad", []() -> std::expected<void, Failure> { return std::unexpected(Failure{"no \"way\""}); });
    Reply r1 = run(h.app, ok, Payload(Json(nullptr)));
    EXPECT_TRUE(r1.ok);
    EXPECT_EQ(r1.json, "null");
    Reply r2 = run(h.app, bad, Payload(Json(nullptr)));
    EXPECT_FALSE(r2.ok);
    EXPECT_EQ(r2.json, "\"no \\\"way\\\"\"");
}

// The handler fails itself if it runs on the calling thread, so an ok reply shows the body ran
// elsewhere. The sleep makes it suspend once before it returns. A decode failure still comes back
// as a failed reply.
TEST(Dispatcher, AsyncCommandDecodesRunsAndAnswersOnTheRuntime) {
    test::Harness h;
    auto main_thread = std::this_thread::get_id();
    auto c = async_command(
        "later",
        [main_thread](std::string s) -> rt::Awaitable<std::expected<std::string, Failure>> {
            if (std::this_thread::get_id() == main_thread) co_return std::unexpected(Failure{"ran on the caller"});
            co_await rt::sleep_for(std::chrono::milliseconds(1));
            co_return s + "!";
        },
        args::text("s"));
    Reply r = run(h.app, c, Payload(Json{{"s", "hi"}}));
    EXPECT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, "\"hi!\"");
    Reply bad = run(h.app, c, Payload(Json{{"s", 1}}));
    EXPECT_FALSE(bad.ok);
}

TEST(Dispatcher, UnknownNameIsNotFound) {
    test::Harness h;
    auto r = h.call("greet", Json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json("Command greet not found"));
    // Name lookup is case-sensitive: "Greet" matches no handler either, and invoke_handler returns
    // false for it.
    Request req{"Greet", Payload(Json(nullptr)), "", [](Reply) {}};
    EXPECT_FALSE(invoke_handler(h.app, req));
}

}  // namespace
}  // namespace brenik
