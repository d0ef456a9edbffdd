// The logger: records with a level and a target, filtered by BRENIK_LOG, written to standard error.
//
// BRENIK_LOG is a comma-separated list of directives: a bare level ("debug") or "target=level"
// ("brenik_app_lib::sync=trace"). A target directive covers that target and every target below it;
// the most specific one wins; the default is info. BRENIK_LOG_STYLE is auto, always or never (colour).
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brenik::log {

inline constexpr std::string_view kApp = "brenik_app_lib";
inline constexpr std::string_view kExecutor = "brenik_app_lib::executor";
inline constexpr std::string_view kFiles = "brenik_app_lib::files";
inline constexpr std::string_view kVault = "brenik_app_lib::vault";
inline constexpr std::string_view kSystem = "brenik_app_lib::system";
inline constexpr std::string_view kSync = "brenik_app_lib::sync";
inline constexpr std::string_view kBridge = "brenik_app_lib::system_bridge";

spdlog::logger& app();
spdlog::logger& executor();
spdlog::logger& files();
spdlog::logger& vault();
spdlog::logger& system();
spdlog::logger& sync();
spdlog::logger& bridge();

// Installs the logger from the environment. Only the first call has an effect.
void install();

// The level a target gets from a directive list (exposed for tests). Bad directives are reported
// through `warn` (one call each) and ignored.
spdlog::level::level_enum level_for(std::string_view spec, std::string_view target,
                                    std::vector<std::string>* warnings = nullptr);

// Re-applies a directive list to every logger (tests).
void set_filter(std::string_view spec);

// While alive, collects every record that passes the filter as "LEVEL target: message".
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace brenik::log
