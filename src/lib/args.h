// Argument kinds of the page's commands and their decoding from a request payload.
//
// Each kind is a small descriptor naming its key; `decode_arg` turns the payload member into the
// parameter value or the dispatcher's exact failure text.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "platform/json_reader.h"
#include "platform/shell.h"

namespace brenik::args {

// How a value of type T is read from JSON. Modules specialise this for their own argument types
// (GrantScope, ConnectArgs).
template <class T>
struct Read;

template <>
struct Read<std::string> {
    static std::expected<std::string, json::ReadError> read(const json::In& in) { return in.string(); }
};
template <>
struct Read<bool> {
    static std::expected<bool, json::ReadError> read(const json::In& in) { return in.boolean(); }
};
template <>
struct Read<std::uint64_t> {
    static std::expected<std::uint64_t, json::ReadError> read(const json::In& in) { return in.u64(); }
};
template <>
struct Read<std::vector<std::string>> {
    static std::expected<std::vector<std::string>, json::ReadError> read(const json::In& in) { return in.strings(); }
};
template <>
struct Read<Json> {
    static std::expected<Json, json::ReadError> read(const json::In& in) { return in.any(); }
};

// A required keyed argument (missing → error; null is read as the kind, which refuses it except for Json).
template <class T>
struct Required {
    using type = T;
    std::string_view key;
};
// An optional keyed argument (missing or null → absent).
template <class T>
struct Optional {
    using type = std::optional<T>;
    std::string_view key;
};
// The managed state of type T; its parameter is named `state`.
template <class T>
struct State {
    using type = std::shared_ptr<T>;
};
// The application handle.
struct AppHandle {
    using type = App*;
};

inline Required<std::string> text(std::string_view key) { return {key}; }
inline Required<bool> boolean(std::string_view key) { return {key}; }
inline Required<std::vector<std::string>> texts(std::string_view key) { return {key}; }
inline Required<Json> any(std::string_view key) { return {key}; }
inline Optional<std::string> opt_text(std::string_view key) { return {key}; }
inline Optional<bool> opt_bool(std::string_view key) { return {key}; }
inline Optional<std::uint64_t> opt_u64(std::string_view key) { return {key}; }
inline Optional<std::vector<std::string>> opt_texts(std::string_view key) { return {key}; }
template <class T>
Required<T> value(std::string_view key) {
    return {key};
}

// What a decoder sees of the call.
struct Call {
    App& app;
    std::string_view cmd;
    const Payload& payload;
};

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view detail);
std::string missing_state(std::string_view cmd);
// The payload member `key`: the failure text when the payload is bytes or lacks it, nullptr-like
// (no value) when `required` is false and it is missing.
std::expected<const Json*, std::string> find_member(const Call& call, std::string_view key, bool required);

template <class T>
std::expected<T, std::string> decode_arg(const Call& call, const Required<T>& a) {
    auto member = find_member(call, a.key, true);
    if (!member) return std::unexpected(std::move(member.error()));
    auto v = Read<T>::read(json::In(**member));
    if (!v) return std::unexpected(invalid_args(a.key, call.cmd, v.error().display()));
    return std::move(*v);
}

template <class T>
std::expected<std::optional<T>, std::string> decode_arg(const Call& call, const Optional<T>& a) {
    auto member = find_member(call, a.key, false);
    if (!member) return std::unexpected(std::move(member.error()));
    if (*member == nullptr || (*member)->is_null()) return std::optional<T>();
    auto v = Read<T>::read(json::In(**member));
    if (!v) return std::unexpected(invalid_args(a.key, call.cmd, v.error().display()));
    return std::optional<T>(std::move(*v));
}

template <class T>
std::expected<std::shared_ptr<T>, std::string> decode_arg(const Call& call, const State<T>&) {
    auto s = call.app.template state<T>();
    if (!s) return std::unexpected(missing_state(call.cmd));
    return s;
}

inline std::expected<App*, std::string> decode_arg(const Call& call, const AppHandle&) { return &call.app; }

}  // namespace brenik::args
