/*
 * Builds one spdlog logger per fixed target, each writing both to a coloured standard-error sink
 * and to a shared tap that forwards records to any live Capture sinks. The registry is created on
 * first use and never destroyed. install reads BRENIK_LOG and BRENIK_LOG_STYLE once, sets the
 * colour mode, prints directive warnings, then applies levels through set_filter. level_for
 * resolves a directive list for one target, and set_filter runs it for all seven loggers under the
 * registry mutex. Captures attach and detach under the tap's sink mutex, so forwarding never sees
 * the target list change.
 */
#include "platform/log.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

namespace brenik::log {
namespace {

// The position of each target here is the index its accessor below passes to Registry::get, so
// app() is 0 and bridge() is 6; reordering one without the other hands out the wrong logger.
constexpr std::array<std::string_view, 7> kTargets = {kApp, kExecutor, kFiles, kVault, kSystem, kSync, kBridge};

// Case-insensitive, so "WARN" and "Warn" both give warn. Only these six names are levels, with
// "error" mapping to spdlog's err; anything else yields nullopt, so the caller can treat it as a
// target name or a bad directive.
std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    if (l == "trace") return spdlog::level::trace;
    if (l == "debug") return spdlog::level::debug;
    if (l == "info") return spdlog::level::info;
    if (l == "warn") return spdlog::level::warn;
    if (l == "error") return spdlog::level::err;
    if (l == "off") return spdlog::level::off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A directive covers its own target and targets below it at a "::" boundary: "brenik_app_lib"
// covers "brenik_app_lib::sync", but "brenik_app_lib::system" does not cover
// "brenik_app_lib::system_bridge", because the rest is "_bridge", not "::".
bool covers(std::string_view directive_target, std::string_view target) {
    if (target == directive_target) return true;
    return target.size() > directive_target.size() && target.starts_with(directive_target) &&
           target.substr(directive_target.size()).starts_with("::");
}

// Upper-case level names padded to five, as "INFO " / "WARN ".
class LevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace: name = "TRACE"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO "; break;
            case spdlog::level::warn: name = "WARN "; break;
            // err, critical and off all print as ERROR.
            default: name = "ERROR"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Every logger also writes to this tap, which forwards to the live captures (tests); the loggers'
// sink lists never change after construction, so logging from other threads stays race-free.
struct Tap : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::shared_ptr<spdlog::sinks::sink>> targets;
    std::mutex& mutex_for_tests() { return mutex_; }

protected:
    // base_sink::log calls this with the tap's mutex held, the same mutex Capture takes to change
    // targets, so the list is stable while forwarding.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        for (auto& t : targets) t->log(msg);
    }
    void flush_() override {}
};

struct Registry {
    std::mutex mu;
    std::shared_ptr<Tap> tap = std::make_shared<Tap>();
    std::vector<std::shared_ptr<spdlog::logger>> loggers;
    std::shared_ptr<spdlog::sinks::sink> stderr_sink;
    bool installed = false;

    Registry() {
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
        // %^ and %$ bound the coloured range, so only the padded level from the '*' flag is
        // coloured; timestamps are UTC because of the formatter's time type.
        formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%*%$ %n] %v");
        sink->set_formatter(std::move(formatter));
        stderr_sink = sink;
        for (auto t : kTargets) {
            auto l = std::make_shared<spdlog::logger>(std::string(t), spdlog::sinks_init_list{stderr_sink, tap});
            // Info until install or set_filter applies a directive list; flushing on trace flushes
            // after every record that passes the level.
            l->set_level(spdlog::level::info);
            l->flush_on(spdlog::level::trace);
            loggers.push_back(l);
        }
    }
    spdlog::logger& get(std::size_t i) { return *loggers[i]; }
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: records may come from any thread until exit
    return *r;
}

}  // namespace

spdlog::logger& app() { return registry().get(0); }
spdlog::logger& executor() { return registry().get(1); }
spdlog::logger& files() { return registry().get(2); }
spdlog::logger& vault() { return registry().get(3); }
spdlog::logger& system() { return registry().get(4); }
spdlog::logger& sync() { return registry().get(5); }
spdlog::logger& bridge() { return registry().get(6); }

spdlog::level::level_enum level_for(std::string_view spec, std::string_view target, std::vector<std::string>* warnings) {
    spdlog::level::level_enum level = spdlog::level::info;
    bool have_bare = false;
    std::size_t best = 0;  // length of the most specific matching target directive
    bool have_target = false;
    spdlog::level::level_enum target_level = spdlog::level::info;
    std::size_t pos = 0;
    // The <= bound lets the last piece (after the final comma, or the whole spec when there is
    // none) be read; an empty spec reads one empty piece and ends at info.
    while (pos <= spec.size()) {
        std::size_t comma = spec.find(',', pos);
        std::string_view d = trim(spec.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
        // Past the last piece, pos becomes size+1, which ends the loop.
        pos = comma == std::string_view::npos ? spec.size() + 1 : comma + 1;
        if (d.empty()) continue;
        std::size_t eq = d.find('=');
        if (eq == std::string_view::npos) {
            // A level name is always a level, never a target, and a later bare level replaces an
            // earlier one.
            if (auto l = parse_level(d)) {
                level = *l;
                have_bare = true;
            } else if (!d.empty() && d.find_first_of(" \t") == std::string_view::npos) {
                // A bare name is a target at the most verbose level.
                if (covers(d, target) && (!have_target || d.size() >= best)) {
                    best = d.size();
                    target_level = spdlog::level::trace;
                    have_target = true;
                }
            } else if (warnings) {
                warnings->push_back(fmt::format("warning: invalid logging spec '{}', ignoring it", d));
            }
            continue;
        }
        std::string_view name = trim(d.substr(0, eq));
        auto l = parse_level(trim(d.substr(eq + 1)));
        // Rejected: an unknown level, an empty name, or a second '=', as in "a=b=debug".
        if (!l || name.empty() || d.find('=', eq + 1) != std::string_view::npos) {
            if (warnings) warnings->push_back(fmt::format("warning: invalid logging spec '{}', ignoring it", d));
            continue;
        }
        // The longest covering name wins, and >= lets a later name of equal length override an
        // earlier one. For target "brenik_app_lib::sync" with spec
        // "warn,brenik_app_lib=debug,brenik_app_lib::sync=trace": warn sets the bare level, the
        // 14-character name gives debug, then the 20-character name beats it and gives trace.
        if (covers(name, target) && (!have_target || name.size() >= best)) {
            best = name.size();
            target_level = *l;
            have_target = true;
        }
    }
    (void)have_bare;
    // Any covering target directive beats the bare level; with none, the last bare level applies,
    // or info.
    return have_target ? target_level : level;
}

void set_filter(std::string_view spec) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    // No warnings list here: install reports them once before calling this.
    for (std::size_t i = 0; i < kTargets.size(); ++i) r.loggers[i]->set_level(level_for(spec, kTargets[i]));
}

void install() {
    auto& r = registry();
    const char* spec = std::getenv("BRENIK_LOG");
    const char* style = std::getenv("BRENIK_LOG_STYLE");
    {
        std::lock_guard lock(r.mu);
        // Only the first call proceeds; later calls return without touching colour or levels.
        if (r.installed) return;
        r.installed = true;
        spdlog::color_mode mode = spdlog::color_mode::automatic;
        // Only the exact lower-case values "always" and "never" change the mode; any other value
        // keeps automatic.
        if (style && std::string_view(style) == "always") mode = spdlog::color_mode::always;
        if (style && std::string_view(style) == "never") mode = spdlog::color_mode::never;
        // The cast finds the stderr sink built in the Registry constructor.
        if (auto* s = dynamic_cast<spdlog::sinks::stderr_color_sink_mt*>(r.stderr_sink.get())) s->set_color_mode(mode);
    }
    // The locked scope ends before this point because set_filter locks r.mu itself, and a
    // std::mutex may not be locked again by the thread holding it.
    std::string_view text = spec ? spec : "info";
    std::vector<std::string> warnings;
    // Warnings depend only on the spec, not the target, so one pass with kApp collects them all;
    // they go straight to stderr rather than through a logger.
    level_for(text, kApp, &warnings);
    for (const auto& w : warnings) std::fprintf(stderr, "%s\n", w.c_str());
    set_filter(text);
}

struct Capture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    // Guards lines for readers; sink_it_ already runs under base_sink's own mutex, which lines()
    // and contains() do not take.
    mutable std::mutex read_mu;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string_view level;
        switch (msg.level) {
            case spdlog::level::trace: level = "TRACE"; break;
            case spdlog::level::debug: level = "DEBUG"; break;
            case spdlog::level::info: level = "INFO"; break;
            case spdlog::level::warn: level = "WARN"; break;
            default: level = "ERROR"; break;
        }
        std::lock_guard lock(read_mu);
        // Unlike LevelFlag, the level is unpadded, and no timestamp is added.
        lines.push_back(fmt::format("{} {}: {}", level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                    std::string_view(msg.payload.data(), msg.payload.size())));
    }
    void flush_() override {}
};

Capture::Capture() : sink_(std::make_shared<Sink>()) {
    auto& tap = *registry().tap;
    std::lock_guard lock(tap.mutex_for_tests());
    // Added under the tap's sink mutex, so no record is being forwarded while the vector grows;
    // only records that passed a logger's level reach the tap.
    tap.targets.push_back(sink_);
}

Capture::~Capture() {
    auto& tap = *registry().tap;
    std::lock_guard lock(tap.mutex_for_tests());
    auto& t = tap.targets;
    // Removed by pointer identity; the cast gives sink_ the element type so std::remove can
    // compare.
    t.erase(std::remove(t.begin(), t.end(), std::static_pointer_cast<spdlog::sinks::sink>(sink_)), t.end());
}

std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(sink_->read_mu);
    // Returns a copy taken under read_mu, so callers can inspect it while logging continues.
    return sink_->lines;
}

bool Capture::contains(std::string_view text) const {
    std::lock_guard lock(sink_->read_mu);
    for (const auto& l : sink_->lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace brenik::log
