#include "system_bridge/cloud_config.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/json_reader.h"
#include "platform/os.h"

namespace brenik::system_bridge {
namespace {

// A variable counts as set only when its value is valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (!os::valid_utf8(s)) return std::nullopt;
    return s;
}

std::optional<std::string> read_whole(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<CloudConfig> cloud_config_from_text(std::string_view text) {
    if (!os::valid_utf8(text)) return std::nullopt;
    auto doc = json::parse_value(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto url = doc->find("url");
    if (url == doc->end() || !url->is_string() || url->get_ref<const std::string&>().empty()) return std::nullopt;
    CloudConfig config{url->get<std::string>(), std::nullopt};
    if (auto token = doc->find("token"); token != doc->end() && token->is_string()) config.token = token->get<std::string>();
    return config;
}

std::optional<CloudConfig> load_cloud_config() {
    if (auto url = env_text("BRENIK_CLOUD_WS"); url && !url->empty())
        return CloudConfig{std::move(*url), env_text("BRENIK_CLOUD_TOKEN")};

    auto home = os::home_dir();
    if (home.empty()) return std::nullopt;
    std::error_code ec;
    auto path = home / ".brenik" / "cloud.json";
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto text = read_whole(path);
    if (!text) return std::nullopt;
    return cloud_config_from_text(*text);
}

}  // namespace brenik::system_bridge
