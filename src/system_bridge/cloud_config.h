// Where the bridge connects and with which token: the environment first, then ~/.brenik/cloud.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brenik::system_bridge {

struct CloudConfig {
    std::string url;                   // never empty; used byte for byte, not validated here
    std::optional<std::string> token;  // the empty token is a token
    bool operator==(const CloudConfig&) const = default;
};

// BRENIK_CLOUD_WS (with BRENIK_CLOUD_TOKEN) when set and not empty, else ~/.brenik/cloud.json.
// Every problem gives no configuration.
std::optional<CloudConfig> load_cloud_config();

// The file rule alone: the text of a cloud.json.
std::optional<CloudConfig> cloud_config_from_text(std::string_view text);

}  // namespace brenik::system_bridge
