/*
 * Parses JSON text into a tree of Node values that keep byte offsets, then reads typed values out
 * through In, which reports failures as ReadError with a line and a column derived from those
 * offsets. parse copies the text into a shared string that the Document holds next to the root
 * Node, so an In made from root() stays valid only while that Document lives. parse_value parses
 * the same way but converts straight to Json and drops the offsets. An In wraps either a Node with
 * its text or a bare Json value. Both paths give the same message wording, but only the Node path
 * has positions.
 */
#include "platform/json_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "platform/os.h"

namespace brenik::json {

struct Node {
    // UInt holds non-negative integers that fit in 64 bits, NegInt holds negative ones that fit
    // int64, and every other number is Float.
    enum class Kind : std::uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };
    Kind kind = Kind::Null;
    // Only the field that matches kind is meaningful. The rest keep their defaults.
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string s;
    std::vector<Node> items;          // array elements, or object values
    std::vector<std::string> keys;    // object keys, parallel to items
    std::vector<std::size_t> key_end; // offset just past each key's closing quote
    std::size_t begin = 0;            // offset of the value's first byte
    std::size_t end = 0;              // offset just past the value's last byte
};

namespace {

// Limits container nesting. The k-th nested array or object checks k > 128, so 128 levels parse
// and the 129th fails.
constexpr int kRecursionLimit = 128;

Position position_of(std::string_view text, std::size_t index) {
    Position p{1, 0};
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < index && k < text.size(); ++k) {
        if (text[k] == '\n') {
            ++p.line;
            line_start = k + 1;
        }
    }
    p.column = static_cast<std::uint32_t>(std::min(index, text.size()) - line_start);
    return p;
}

// Whether a well-formed number that does not fit a double is too large (rather than too small): the
// decimal exponent of its first significant digit is positive.
bool overflows(std::string_view number) {
    std::size_t k = number.starts_with('-') ? 1 : 0;
    auto digit = [&](std::size_t at) { return at < number.size() && number[at] >= '0' && number[at] <= '9'; };
    std::int64_t lead = 0;
    bool found = false;
    std::size_t int_start = k;
    while (digit(k)) ++k;
    // lead is the power of ten of the first nonzero integer digit. In "123" that digit sits at the
    // front and k is 3, so lead = 3 - 0 - 1 = 2.
    for (std::size_t at = int_start; at < k && !found; ++at)
        if (number[at] != '0') {
            lead = static_cast<std::int64_t>(k - at) - 1;
            found = true;
        }
    if (k < number.size() && number[k] == '.') {
        std::size_t frac_start = ++k;
        while (digit(k)) ++k;
        for (std::size_t at = frac_start; at < k && !found; ++at)
            if (number[at] != '0') {
                // A first nonzero digit after the point gives a negative lead. For "0.001" it is
                // at offset 2, so lead = -3.
                lead = -static_cast<std::int64_t>(at - frac_start) - 1;
                found = true;
            }
    }
    // Only zeros means the value is zero, which can never be too large.
    if (!found) return false;
    std::int64_t exp = 0;
    bool exp_negative = false;
    if (k < number.size() && (number[k] == 'e' || number[k] == 'E')) {
        ++k;
        if (k < number.size() && (number[k] == '+' || number[k] == '-')) exp_negative = number[k++] == '-';
        // The exponent is capped at 10^12 so a long run of exponent digits cannot overflow the
        // sum.
        for (; digit(k); ++k) exp = std::min<std::int64_t>(exp * 10 + (number[k] - '0'), 1'000'000'000'000);
    }
    // "1e400" gives 0 + 400 > 0, so it is too large, while "0.001e-400" gives -3 - 400, so it is
    // too small.
    return lead + (exp_negative ? -exp : exp) > 0;
}

std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// The parser: serde-style messages, byte offsets for later positions.
class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}

    // After the top-level value only white space may follow. Anything else is "trailing
    // characters".
    std::expected<Node, ReadError> document() {
        Node n;
        if (auto e = value(n, 0); !e) return std::unexpected(e.error());
        skip_ws();
        if (i_ < t_.size()) return std::unexpected(peek_error("trailing characters"));
        return n;
    }

private:
    ReadError error_at(std::size_t index, std::string msg) const {
        return ReadError{std::move(msg), position_of(t_, index)};
    }
    // serde reports syntax faults at the byte it peeked at.
    ReadError peek_error(std::string msg) const { return error_at(std::min(i_ + 1, t_.size()), std::move(msg)); }
    // Most callers step past the offending byte before calling this. Because the column is offset
    // minus line start, that byte then shows at its 1-based column, the same as peek_error gives
    // without stepping.
    ReadError error(std::string msg) const { return error_at(i_, std::move(msg)); }

    void skip_ws() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r')) ++i_;
    }

    // Matches the rest of a literal after its first letter. On a mismatch the bad byte is consumed
    // first so the error points at it, and "nul" at the end of input is an EOF error.
    std::expected<void, ReadError> ident(std::string_view rest) {
        for (char c : rest) {
            if (i_ >= t_.size()) return std::unexpected(error("EOF while parsing a value"));
            if (t_[i_] != c) {
                ++i_;
                return std::unexpected(error("expected ident"));
            }
            ++i_;
        }
        return {};
    }

    // begin is recorded before the value is read and end only after it succeeds. A failed Node is
    // thrown away, so a partial one is never seen.
    std::expected<void, ReadError> value(Node& n, int depth) {
        skip_ws();
        if (i_ >= t_.size()) return std::unexpected(peek_error("EOF while parsing a value"));
        n.begin = i_;
        char c = t_[i_];
        switch (c) {
            case 'n':
                ++i_;
                if (auto e = ident("ull"); !e) return e;
                n.kind = Node::Kind::Null;
                break;
            case 't':
                ++i_;
                if (auto e = ident("rue"); !e) return e;
                n.kind = Node::Kind::Bool;
                n.b = true;
                break;
            case 'f':
                ++i_;
                if (auto e = ident("alse"); !e) return e;
                n.kind = Node::Kind::Bool;
                break;
            case '"': {
                ++i_;
                auto s = string_body();
                if (!s) return std::unexpected(s.error());
                n.kind = Node::Kind::String;
                n.s = std::move(*s);
                break;
            }
            case '[': {
                // Depth is checked before the bracket is consumed, and only arrays and objects add
                // to it.
                if (depth + 1 > kRecursionLimit) return std::unexpected(error("recursion limit exceeded"));
                ++i_;
                n.kind = Node::Kind::Array;
                skip_ws();
                // "[]" ends here without reading any element.
                if (i_ < t_.size() && t_[i_] == ']') {
                    ++i_;
                    break;
                }
                for (;;) {
                    n.items.emplace_back();
                    if (auto e = value(n.items.back(), depth + 1); !e) {
                        // An element that hits the true end of input is reworded as a list EOF, so
                        // "[1," reports "EOF while parsing a list".
                        if (e.error().message == "EOF while parsing a value" && i_ >= t_.size())
                            return std::unexpected(peek_error("EOF while parsing a list"));
                        return e;
                    }
                    skip_ws();
                    if (i_ >= t_.size()) return std::unexpected(peek_error("EOF while parsing a list"));
                    if (t_[i_] == ',') {
                        ++i_;
                        skip_ws();
                        // "[1,]" is refused as a trailing comma instead of being read as a missing
                        // element.
                        if (i_ < t_.size() && t_[i_] == ']') return std::unexpected(peek_error("trailing comma"));
                        continue;
                    }
                    if (t_[i_] == ']') {
                        ++i_;
                        break;
                    }
                    // "[1 2]" reaches here.
                    return std::unexpected(peek_error("expected `,` or `]`"));
                }
                break;
            }
            case '{': {
                if (depth + 1 > kRecursionLimit) return std::unexpected(error("recursion limit exceeded"));
                ++i_;
                n.kind = Node::Kind::Object;
                skip_ws();
                if (i_ < t_.size() && t_[i_] == '}') {
                    ++i_;
                    break;
                }
                for (;;) {
                    skip_ws();
                    if (i_ >= t_.size()) return std::unexpected(peek_error("EOF while parsing an object"));
                    // Keys must be quoted strings, so {a:1} fails at the 'a'.
                    if (t_[i_] != '"') return std::unexpected(peek_error("key must be a string"));
                    ++i_;
                    auto key = string_body();
                    if (!key) return std::unexpected(key.error());
                    n.keys.push_back(std::move(*key));
                    // The offset just past the key is stored so that a duplicate-field error in
                    // record() can point at the key.
                    n.key_end.push_back(i_);
                    skip_ws();
                    if (i_ >= t_.size()) return std::unexpected(peek_error("EOF while parsing an object"));
                    if (t_[i_] != ':') return std::unexpected(peek_error("expected `:`"));
                    ++i_;
                    n.items.emplace_back();
                    // Values inside an object keep their own "EOF while parsing a value" message.
                    // Unlike arrays, they are not reworded.
                    if (auto e = value(n.items.back(), depth + 1); !e) return e;
                    skip_ws();
                    if (i_ >= t_.size()) return std::unexpected(peek_error("EOF while parsing an object"));
                    if (t_[i_] == ',') {
                        ++i_;
                        skip_ws();
                        if (i_ < t_.size() && t_[i_] == '}') return std::unexpected(peek_error("trailing comma"));
                        continue;
                    }
                    if (t_[i_] == '}') {
                        ++i_;
                        break;
                    }
                    return std::unexpected(peek_error("expected `,` or `}`"));
                }
                break;
            }
            default:
                // A number must start with '-' or a digit, so "+1" and ".5" are "expected value".
                if (c == '-' || (c >= '0' && c <= '9')) {
                    if (auto e = number(n); !e) return e;
                    break;
                }
                return std::unexpected(peek_error("expected value"));
        }
        n.end = i_;
        return {};
    }

    std::expected<void, ReadError> number(Node& n) {
        std::size_t start = i_;
        bool negative = false;
        if (t_[i_] == '-') {
            negative = true;
            ++i_;
        }
        if (i_ >= t_.size()) return std::unexpected(error("EOF while parsing a value"));
        // A leading zero may not be followed by another digit: "01" is refused, while "0", "0.5"
        // and "0e1" pass.
        if (t_[i_] == '0') {
            ++i_;
            if (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') return std::unexpected(peek_error("invalid number"));
        } else if (t_[i_] >= '1' && t_[i_] <= '9') {
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        } else {
            // A '-' not followed by a digit, as in "-a", is refused after stepping past the bad
            // byte.
            ++i_;
            return std::unexpected(error("invalid number"));
        }
        // A point or an exponent makes the number Float even when its value is integral, so "1.0"
        // and "1e2" are Float.
        bool is_float = false;
        if (i_ < t_.size() && t_[i_] == '.') {
            is_float = true;
            ++i_;
            if (i_ >= t_.size()) return std::unexpected(error("EOF while parsing a value"));
            if (!(t_[i_] >= '0' && t_[i_] <= '9')) {
                ++i_;
                return std::unexpected(error("invalid number"));
            }
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            is_float = true;
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size()) return std::unexpected(error("EOF while parsing a value"));
            if (!(t_[i_] >= '0' && t_[i_] <= '9')) {
                ++i_;
                return std::unexpected(error("invalid number"));
            }
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        }
        std::string_view digits = t_.substr(start, i_ - start);
        // Integers are first tried exactly. One that does not fit, such as 18446744073709551616,
        // falls through and is read as a double.
        if (!is_float) {
            if (!negative) {
                std::uint64_t u = 0;
                auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
                if (ec == std::errc() && p == digits.data() + digits.size()) {
                    n.kind = Node::Kind::UInt;
                    n.u = u;
                    return {};
                }
            } else {
                std::int64_t v = 0;
                auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (ec == std::errc() && p == digits.data() + digits.size()) {
                    if (v == 0) {  // "-0" reads as the float -0.0, as serde does
                        n.kind = Node::Kind::Float;
                        n.f = -0.0;
                    } else {
                        n.kind = Node::Kind::NegInt;
                        n.i = v;
                    }
                    return {};
                }
            }
        }
        double d = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        // Out of range leaves `d` untouched: too large is an error, too small reads as zero (as serde does).
        if (ec == std::errc::result_out_of_range) {
            // "1e400" fails here as out of range, while "1e-400" becomes 0.0, or -0.0 when written
            // with a '-'.
            if (overflows(digits)) return std::unexpected(error("number out of range"));
            d = negative ? -0.0 : 0.0;
        } else if (ec != std::errc()) {
            return std::unexpected(error("invalid number"));
        }
        // Any result that is not finite is refused as well.
        if (!std::isfinite(d)) return std::unexpected(error("number out of range"));
        n.kind = Node::Kind::Float;
        n.f = d;
        return {};
    }

    // Reads exactly four hex digits of either case, most significant first, so "00e9" gives 0xE9.
    std::expected<unsigned, ReadError> hex4() {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= t_.size()) return std::unexpected(error("EOF while parsing a string"));
            char c = t_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else return std::unexpected(error("invalid escape"));
        }
        return v;
    }

    // Standard UTF-8 encoding by range. 0xE9 becomes the bytes 0xC3 0xA9.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) out.push_back(char(cp));
        else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    // After the opening quote; leaves i_ just past the closing quote.
    std::expected<std::string, ReadError> string_body() {
        std::string out;
        for (;;) {
            std::size_t run = i_;
            while (i_ < t_.size() && t_[i_] != '"' && t_[i_] != '\\' && static_cast<unsigned char>(t_[i_]) >= 0x20) ++i_;
            out.append(t_.substr(run, i_ - run));
            if (i_ >= t_.size()) return std::unexpected(error("EOF while parsing a string"));
            char c = t_[i_];
            if (c == '"') {
                ++i_;
                // The writers replace invalid UTF-8, so accepting it here would change the text on the
                // next save; refused like serde's byte reader does, at the closing quote.
                if (!os::valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
                return out;
            }
            if (c != '\\') {
                ++i_;
                return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
            }
            ++i_;
            if (i_ >= t_.size()) return std::unexpected(error("EOF while parsing a string"));
            char e = t_[i_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto hi = hex4();
                    if (!hi) return std::unexpected(hi.error());
                    unsigned cp = *hi;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') {
                            if (i_ >= t_.size()) return std::unexpected(error("EOF while parsing a string"));
                            return std::unexpected(error("unexpected end of hex escape"));
                        }
                        i_ += 2;
                        auto lo = hex4();
                        if (!lo) return std::unexpected(lo.error());
                        if (*lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    // Any other escaped character, such as \x or \', is refused.
                    return std::unexpected(error("invalid escape"));
            }
        }
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

// Offsets are dropped. With duplicate object keys the later assignment wins, and Json then keeps
// the keys sorted instead of in document order.
Json node_to_json(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Null: return nullptr;
        case Node::Kind::Bool: return n.b;
        case Node::Kind::UInt: return n.u;
        case Node::Kind::NegInt: return n.i;
        case Node::Kind::Float: return n.f;
        case Node::Kind::String: return n.s;
        case Node::Kind::Array: {
            Json a = Json::array();
            for (const auto& item : n.items) a.push_back(node_to_json(item));
            return a;
        }
        case Node::Kind::Object: {
            Json o = Json::object();
            for (std::size_t k = 0; k < n.items.size(); ++k) o[n.keys[k]] = node_to_json(n.items[k]);
            return o;
        }
    }
    return nullptr;
}

// What a value is, in the words of "invalid type: {}, expected {}".
std::string unexpected_of(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return fmt::format("boolean `{}`", n.b ? "true" : "false");
        case Node::Kind::UInt: return fmt::format("integer `{}`", n.u);
        case Node::Kind::NegInt: return fmt::format("integer `{}`", n.i);
        case Node::Kind::Float: return fmt::format("floating point `{}`", float_text(n.f));
        case Node::Kind::String: return fmt::format("string {}", os::debug_quoted(n.s));
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    return "value";
}

// Json-backed values get the same wording as Node-backed ones.
std::string unexpected_of(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>() ? "true" : "false");
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", j.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", j.get<std::int64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(j.get<double>()));
        case Json::value_t::string: return fmt::format("string {}", os::debug_quoted(j.get_ref<const std::string&>()));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

// Without a position only the message is shown. With one it reads "msg at line L column C".
std::string ReadError::display() const {
    if (!at) return message;
    return fmt::format("{} at line {} column {}", message, at->line, at->column);
}

// A Json-backed In has no Node, so its errors carry no position.
ReadError In::at_end(std::string message) const {
    if (!node_) return {std::move(message), std::nullopt};
    return {std::move(message), position_of(*text_, node_->end)};
}

ReadError In::at_begin(std::string message) const {
    if (!node_) return {std::move(message), std::nullopt};
    return {std::move(message), position_of(*text_, node_->begin)};
}

ReadError In::error(std::string message) const { return at_end(std::move(message)); }

// An array or object is reported at its opening bracket and any other value at its end. Expecting
// a string but finding [1,2] points at the '['.
ReadError In::invalid_type(std::string_view expected) const {
    if (node_) {
        std::string msg = fmt::format("invalid type: {}, expected {}", unexpected_of(*node_), expected);
        bool container = node_->kind == Node::Kind::Array || node_->kind == Node::Kind::Object;
        return container ? at_begin(std::move(msg)) : at_end(std::move(msg));
    }
    return {fmt::format("invalid type: {}, expected {}", unexpected_of(*json_), expected), std::nullopt};
}

bool In::is_null() const { return node_ ? node_->kind == Node::Kind::Null : json_->is_null(); }

std::expected<std::string, ReadError> In::string() const {
    if (node_) {
        if (node_->kind == Node::Kind::String) return node_->s;
    } else if (json_->is_string()) {
        return json_->get<std::string>();
    }
    return std::unexpected(invalid_type("a string"));
}

std::expected<bool, ReadError> In::boolean() const {
    if (node_) {
        if (node_->kind == Node::Kind::Bool) return node_->b;
    } else if (json_->is_boolean()) {
        return json_->get<bool>();
    }
    return std::unexpected(invalid_type("a boolean"));
}

// A negative integer is an "invalid value". Any other kind, including an integral float such as
// 1.0, is an "invalid type".
std::expected<std::uint64_t, ReadError> In::u64() const {
    if (node_) {
        if (node_->kind == Node::Kind::UInt) return node_->u;
        if (node_->kind == Node::Kind::NegInt)
            return std::unexpected(at_end(fmt::format("invalid value: integer `{}`, expected u64", node_->i)));
    } else {
        if (json_->is_number_unsigned()) return json_->get<std::uint64_t>();
        if (json_->is_number_integer()) {
            auto v = json_->get<std::int64_t>();
            if (v >= 0) return static_cast<std::uint64_t>(v);
            return std::unexpected(ReadError{fmt::format("invalid value: integer `{}`, expected u64", v), std::nullopt});
        }
    }
    return std::unexpected(invalid_type("u64"));
}

// Integers above 4294967295 or below zero are "invalid value" errors that show the number itself.
std::expected<std::uint32_t, ReadError> In::u32() const {
    auto describe = [](auto v) { return fmt::format("invalid value: integer `{}`, expected u32", v); };
    if (node_) {
        if (node_->kind == Node::Kind::UInt) {
            if (node_->u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(node_->u);
            return std::unexpected(at_end(describe(node_->u)));
        }
        if (node_->kind == Node::Kind::NegInt) return std::unexpected(at_end(describe(node_->i)));
    } else if (json_->is_number_integer()) {
        if (json_->is_number_unsigned()) {
            auto v = json_->get<std::uint64_t>();
            if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
            return std::unexpected(ReadError{describe(v), std::nullopt});
        }
        auto v = json_->get<std::int64_t>();
        if (v >= 0 && v <= std::int64_t(std::numeric_limits<std::uint32_t>::max())) return static_cast<std::uint32_t>(v);
        return std::unexpected(ReadError{describe(v), std::nullopt});
    }
    return std::unexpected(invalid_type("u32"));
}

// Elements are read in order, and the first failing element stops the walk and returns its error.
std::expected<void, ReadError> In::sequence(const std::function<std::expected<void, ReadError>(const In&)>& each) const {
    if (node_) {
        if (node_->kind != Node::Kind::Array) return std::unexpected(invalid_type("a sequence"));
        for (const auto& item : node_->items)
            if (auto r = each(In(item, text_)); !r) return r;
        return {};
    }
    if (!json_->is_array()) return std::unexpected(invalid_type("a sequence"));
    for (const auto& item : *json_)
        if (auto r = each(In(item)); !r) return r;
    return {};
}

// On failure the strings gathered so far are discarded.
std::expected<std::vector<std::string>, ReadError> In::strings() const {
    std::vector<std::string> out;
    auto r = sequence([&](const In& item) -> std::expected<void, ReadError> {
        auto s = item.string();
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

// A Node-backed value is converted and a Json-backed one is copied, so both return a new Json.
std::expected<Json, ReadError> In::any() const {
    if (node_) return node_to_json(*node_);
    return *json_;
}

// Returns the index of the name equal to the string. With names {"a","b"} and the text "c" the
// message is "unknown variant `c`, expected one of `a`, `b`", and with a single name the "one of "
// is left out.
std::expected<std::size_t, ReadError> In::variant(std::span<const std::string_view> names) const {
    auto s = string();
    if (!s) {
        if (node_) return std::unexpected(at_begin("expected value"));
        return std::unexpected(ReadError{fmt::format("invalid type: {}, expected string or map", unexpected_of(*json_)), std::nullopt});
    }
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == *s) return k;
    std::string list;
    for (std::size_t k = 0; k < names.size(); ++k) list += fmt::format("{}`{}`", k ? ", " : "", names[k]);
    std::string msg = names.empty() ? fmt::format("unknown variant `{}`, there are no variants", *s)
                                    : fmt::format("unknown variant `{}`, expected {}{}", *s,
                                                  names.size() == 1 ? "" : "one of ", list);
    return std::unexpected(at_end(std::move(msg)));
}

// The search runs from the last key backward, so with duplicate keys the last one wins, as in
// node_to_json. A non-object gives nullopt, not an error.
std::optional<In> In::member(std::string_view key) const {
    if (node_) {
        if (node_->kind != Node::Kind::Object) return std::nullopt;
        for (std::size_t k = node_->keys.size(); k-- > 0;)
            if (node_->keys[k] == key) return In(node_->items[k], text_);
        return std::nullopt;
    }
    if (!json_->is_object()) return std::nullopt;
    auto it = json_->find(key);
    if (it == json_->end()) return std::nullopt;
    return In(*it);
}

// The Node path visits every key in document order, duplicates included. The Json path visits keys
// in the Json object's sorted order.
std::expected<void, ReadError> In::map(
    const std::function<std::expected<void, ReadError>(const std::string&, const In&)>& each) const {
    if (node_) {
        if (node_->kind != Node::Kind::Object) return std::unexpected(invalid_type("a map"));
        for (std::size_t k = 0; k < node_->items.size(); ++k)
            if (auto r = each(node_->keys[k], In(node_->items[k], text_)); !r) return r;
        return {};
    }
    if (!json_->is_object()) return std::unexpected(invalid_type("a map"));
    for (auto it = json_->begin(); it != json_->end(); ++it)
        if (auto r = each(it.key(), In(it.value())); !r) return r;
    return {};
}

std::expected<void, ReadError> In::record(std::string_view type_name, std::span<const Field> fields) const {
    const bool is_object = node_ ? node_->kind == Node::Kind::Object : json_->is_object();
    const bool is_array = node_ ? node_->kind == Node::Kind::Array : json_->is_array();
    auto expecting = [&] {
        return fmt::format("struct {} with {} element{}", type_name, fields.size(), fields.size() == 1 ? "" : "s");
    };

    // An array fills fields by position. With two fields and [1] where the second may not be
    // missing, the error is "invalid length 1, expected struct T with 2 elements".
    if (is_array) {
        std::size_t count = node_ ? node_->items.size() : json_->size();
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k >= count) {
                if (fields[k].may_be_missing) continue;
                return std::unexpected(at_end(fmt::format("invalid length {}, expected {}", k, expecting())));
            }
            In item = node_ ? In(node_->items[k], text_) : In((*json_)[k]);
            if (auto r = fields[k].read(item); !r) return r;
        }
        // Extra elements are refused after all fields have been read.
        if (count > fields.size()) {
            if (node_) return std::unexpected(at_end("trailing characters"));
            return std::unexpected(ReadError{fmt::format("invalid length {}, expected fewer elements in array", count), std::nullopt});
        }
        return {};
    }
    if (!is_object) return std::unexpected(invalid_type(fmt::format("struct {}", type_name)));

    // Each field may be filled only once. A repeated key fails at the end of its key text on the
    // Node path.
    std::vector<bool> seen(fields.size(), false);
    auto visit = [&](std::string_view key, const In& value, std::optional<std::size_t> key_end) -> std::expected<void, ReadError> {
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (fields[k].name != key) continue;
            if (seen[k]) {
                std::string msg = fmt::format("duplicate field `{}`", key);
                if (key_end) return std::unexpected(ReadError{std::move(msg), position_of(*text_, *key_end)});
                return std::unexpected(ReadError{std::move(msg), std::nullopt});
            }
            seen[k] = true;
            return fields[k].read(value);
        }
        return {};  // undeclared keys are ignored
    };
    if (node_) {
        for (std::size_t k = 0; k < node_->items.size(); ++k)
            if (auto r = visit(node_->keys[k], In(node_->items[k], text_), node_->key_end[k]); !r) return r;
    } else {
        for (auto it = json_->begin(); it != json_->end(); ++it)
            if (auto r = visit(it.key(), In(it.value()), std::nullopt); !r) return r;
    }
    // Required fields still unseen after all keys are reported at the object's end, the first such
    // field in declaration order.
    for (std::size_t k = 0; k < fields.size(); ++k)
        if (!seen[k] && !fields[k].may_be_missing)
            return std::unexpected(at_end(fmt::format("missing field `{}`", fields[k].name)));
    return {};
}

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

// The returned In points into this Document's tree and text, so it must not outlive the Document.
In Document::root() const { return In(*root_, text_); }

std::expected<Document, ReadError> parse(std::string_view text) {
    // The parser reads the owned copy, so the Node offsets and the text that later positions are
    // computed from are the same bytes.
    auto owned = std::make_shared<const std::string>(text);
    Parser p(*owned);
    auto root = p.document();
    if (!root) return std::unexpected(root.error());
    Document d;
    d.root_ = std::make_unique<Node>(std::move(*root));
    d.text_ = std::move(owned);
    return d;
}

// The caller's text is parsed in place because no offsets survive the conversion to Json.
std::expected<Json, ReadError> parse_value(std::string_view text) {
    Parser p(text);
    auto root = p.document();
    if (!root) return std::unexpected(root.error());
    return node_to_json(*root);
}

}  // namespace brenik::json
