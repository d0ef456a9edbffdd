// Typed reading of JSON: the lenient record reader the stores, the dispatcher and the wire frames share.
//
// Records ignore undeclared keys, refuse a declared key given twice, let fields with a default be
// missing, and may also be written as an array of their values in declared order. Messages follow one
// family ("missing field `grants`", "invalid type: integer `5`, expected a string", ...); when the input
// was text they end with " at line {} column {}".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace brenik::json {

struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool operator==(const Position&) const = default;
};

struct ReadError {
    std::string message;
    std::optional<Position> at;  // set when the input was text
    // The message, then " at line {} column {}" when a position is known.
    std::string display() const;
};

class In;
struct Node;

// One declared member of a record.
struct Field {
    std::string_view name;
    // Reads the member's value into the caller's variable.
    std::function<std::expected<void, ReadError>(const In&)> read;
    // True when the field may be missing (an optional value, or a field with a default).
    bool may_be_missing = false;
};

// A view of one value being read: a node of a parsed text (with positions) or a dynamic value.
class In {
public:
    explicit In(const Json& value) : json_(&value) {}
    In(const Node& node, std::shared_ptr<const std::string> text) : node_(&node), text_(std::move(text)) {}

    bool is_null() const;

    std::expected<std::string, ReadError> string() const;
    std::expected<bool, ReadError> boolean() const;
    std::expected<std::uint64_t, ReadError> u64() const;
    std::expected<std::uint32_t, ReadError> u32() const;
    std::expected<std::vector<std::string>, ReadError> strings() const;
    // The value itself as a dynamic value (objects sorted; a key given twice keeps its last value).
    std::expected<Json, ReadError> any() const;

    // null -> nullopt, else `read(*this)`.
    template <class F>
    auto optional(F read) const -> std::expected<std::optional<typename std::invoke_result_t<F, const In&>::value_type>, ReadError> {
        if (is_null()) return std::nullopt;
        auto r = read(*this);
        if (!r) return std::unexpected(std::move(r.error()));
        return std::optional(std::move(*r));
    }

    // A unit variant written as a string: the index of `names` it matches, or
    // "unknown variant `x`, expected one of `a`, `b`".
    std::expected<std::size_t, ReadError> variant(std::span<const std::string_view> names) const;

    // A record named `type_name`: an object, or an array of its values in declared order.
    std::expected<void, ReadError> record(std::string_view type_name, std::span<const Field> fields) const;

    // An object read as a map: `each` is called for every member in document order.
    std::expected<void, ReadError> map(
        const std::function<std::expected<void, ReadError>(const std::string& key, const In& value)>& each) const;

    // An array read element by element.
    std::expected<void, ReadError> sequence(const std::function<std::expected<void, ReadError>(const In&)>& each) const;

    // A failure reported at this value (its last character when read from text).
    ReadError error(std::string message) const;

    // The member `key` of an object value, if present (last one wins).
    std::optional<In> member(std::string_view key) const;

private:
    ReadError invalid_type(std::string_view expected) const;
    ReadError at_end(std::string message) const;
    ReadError at_begin(std::string message) const;

    const Json* json_ = nullptr;
    const Node* node_ = nullptr;
    std::shared_ptr<const std::string> text_;
};

// A parsed text that remembers where each value stands.
class Document {
public:
    In root() const;
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

private:
    friend std::expected<Document, ReadError> parse(std::string_view text);
    Document();
    std::unique_ptr<Node> root_;
    std::shared_ptr<const std::string> text_;
};

// Parses a whole text: one value, white space around it, nothing else.
std::expected<Document, ReadError> parse(std::string_view text);

// Parses a text straight into a dynamic value.
std::expected<Json, ReadError> parse_value(std::string_view text);

// A text in the quoted debug form the messages use: "a\"b\n", control bytes as \0 or \u{1b}.
std::string debug_string(std::string_view s);

}  // namespace brenik::json
