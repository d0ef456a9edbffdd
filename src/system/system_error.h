// The one error type of every desktop action, with the texts the page and the bridge show.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/json.h"

namespace brenik::system {

// Hints for a missing tool.
inline constexpr std::string_view kOsascriptHint = "macOS only \u2014 should be preinstalled";
inline constexpr std::string_view kOsascriptScriptHint = "preinstalled on macOS";
inline constexpr std::string_view kCliclickHint = "brew install cliclick";

struct SystemError {
    // An operating-system error, already as text ("{} (os error {})" or the process layer's own message).
    struct Io {
        std::string message;
    };
    // A pasteboard failure: "init: …", "read: …" or "write: …".
    struct Clipboard {
        std::string message;
    };
    struct Timeout {
        std::uint64_t secs;
    };
    // code is -1 when a signal ended the tool; stderr is kept exactly as captured.
    struct Exit {
        std::int32_t code;
        std::string stderr;
    };
    struct ToolMissing {
        std::string tool;
        std::string hint;
    };
    struct Unsupported {};
    struct InvalidArgument {
        std::string message;
    };
    using Kind = std::variant<Io, Clipboard, Timeout, Exit, ToolMissing, Unsupported, InvalidArgument>;

    Kind kind;

    static SystemError io(std::string message) { return {Io{std::move(message)}}; }
    static SystemError clipboard(std::string message) { return {Clipboard{std::move(message)}}; }
    static SystemError timeout(std::uint64_t secs) { return {Timeout{secs}}; }
    static SystemError exit(std::int32_t code, std::string stderr) { return {Exit{code, std::move(stderr)}}; }
    static SystemError tool_missing(std::string tool, std::string hint) {
        return {ToolMissing{std::move(tool), std::move(hint)}};
    }
    static SystemError unsupported() { return {Unsupported{}}; }
    static SystemError invalid_argument(std::string message) { return {InvalidArgument{std::move(message)}}; }

    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }

    std::string display() const;
};

// The JSON string a failed page command answers with: the display text.
Json system_error_to_json(const SystemError& e);

}  // namespace brenik::system
