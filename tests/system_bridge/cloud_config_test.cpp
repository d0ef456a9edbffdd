#include "system_bridge/cloud_config.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace brenik::system_bridge {
namespace {

using test::ScopedEnv;
using test::TempHome;

struct Case {
    const char* name;
    std::optional<std::string> ws;     // BRENIK_CLOUD_WS
    std::optional<std::string> token;  // BRENIK_CLOUD_TOKEN
    std::optional<std::string> file;   // ~/.brenik/cloud.json
    std::optional<CloudConfig> expected;
};

const std::string kFile = R"({"url":"wss://file.example/ws","token":"file-token"})";

class LoadCloudConfig : public ::testing::TestWithParam<Case> {};

TEST_P(LoadCloudConfig, FollowsEnvironmentThenFile) {
    const Case& c = GetParam();
    TempHome home;
    ScopedEnv ws("BRENIK_CLOUD_WS", c.ws);
    ScopedEnv token("BRENIK_CLOUD_TOKEN", c.token);
    if (c.file) {
        std::filesystem::create_directories(home.path() / ".brenik");
        test::write_file(home.path() / ".brenik" / "cloud.json", *c.file);
    }
    EXPECT_EQ(load_cloud_config(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadCloudConfig,
    ::testing::Values(
        Case{"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        Case{"env_over_file", "ws://127.0.0.1:9/x", "t", kFile, CloudConfig{"ws://127.0.0.1:9/x", "t"}},
        Case{"env_without_token_ignores_file_token", "wss://a/b", std::nullopt, kFile, CloudConfig{"wss://a/b", std::nullopt}},
        Case{"empty_env_token_is_a_token", "wss://a/b", "", std::nullopt, CloudConfig{"wss://a/b", ""}},
        Case{"empty_env_url_means_file", "", "env-token", kFile, CloudConfig{"wss://file.example/ws", "file-token"}},
        Case{"env_url_of_spaces_kept", "   ", std::nullopt, std::nullopt, CloudConfig{"   ", std::nullopt}},
        Case{"env_url_not_utf8_means_file", "wss://\xff", std::nullopt, kFile, CloudConfig{"wss://file.example/ws", "file-token"}},
        Case{"env_token_not_utf8_is_absent", "wss://a", "\xc3(", std::nullopt, CloudConfig{"wss://a", std::nullopt}},
        Case{"file_without_token", std::nullopt, std::nullopt, R"({"url":"wss://f"})", CloudConfig{"wss://f", std::nullopt}},
        Case{"file_empty_token", std::nullopt, std::nullopt, R"({"url":"wss://f","token":""})", CloudConfig{"wss://f", ""}},
        Case{"file_numeric_token_ignored", std::nullopt, std::nullopt, R"({"url":"wss://f","token":5})", CloudConfig{"wss://f", std::nullopt}},
        Case{"file_extra_members", std::nullopt, std::nullopt, R"( {"x":[1],"url":"wss://f","y":{}} )" "\n", CloudConfig{"wss://f", std::nullopt}},
        Case{"file_url_of_spaces_kept", std::nullopt, std::nullopt, R"({"url":" "})", CloudConfig{" ", std::nullopt}},
        Case{"file_empty_url", std::nullopt, std::nullopt, R"({"url":"","token":"t"})", std::nullopt},
        Case{"file_numeric_url", std::nullopt, std::nullopt, R"({"url":5})", std::nullopt},
        Case{"file_missing_url", std::nullopt, std::nullopt, R"({"token":"t"})", std::nullopt},
        Case{"file_array", std::nullopt, std::nullopt, R"(["wss://f"])", std::nullopt},
        Case{"file_not_json", std::nullopt, std::nullopt, "url = wss://f", std::nullopt},
        Case{"file_trailing_text", std::nullopt, std::nullopt, R"({"url":"wss://f"} x)", std::nullopt},
        Case{"file_byte_order_mark", std::nullopt, std::nullopt, "\xef\xbb\xbf{\"url\":\"wss://f\"}", std::nullopt},
        Case{"file_not_utf8", std::nullopt, std::nullopt, "{\"url\":\"wss://f\",\"x\":\"\xff\"}", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadCloudConfigFile, FolderInPlaceOfFileGivesNothing) {
    TempHome home;
    ScopedEnv ws("BRENIK_CLOUD_WS", std::nullopt);
    std::filesystem::create_directories(home.path() / ".brenik" / "cloud.json");
    EXPECT_EQ(load_cloud_config(), std::nullopt);
}

}  // namespace
}  // namespace brenik::system_bridge
