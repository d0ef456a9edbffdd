/*
 * Decides a risk level for a shell command line. classify lowercases and trims the line and
 * refuses it outright when any hard-deny text occurs anywhere in it. Otherwise it cuts the line at
 * &, ;, | and line breaks, lets judge_piece rate each piece, and keeps the highest level; on a tie
 * the earlier piece's verdict stays. judge_piece rates a piece first by its program name in the
 * word lists, then by shell constructs and options that write or run other programs, and the
 * higher of the two wins. Whitespace and lowercasing follow Unicode through ICU, with ASCII fast
 * paths.
 */
#include "executor/classifier.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

namespace brenik::executor {

std::string_view level_text(RiskLevel level) {
    switch (level) {
        case RiskLevel::L0Read: return "L0Read";
        case RiskLevel::L1WriteSandbox: return "L1WriteSandbox";
        case RiskLevel::L2WriteOutside: return "L2WriteOutside";
        case RiskLevel::L3Dangerous: return "L3Dangerous";
        case RiskLevel::Denied: return "Denied";
    }
    // A value outside the enumerators gets the most restrictive text short of Denied.
    return "L3Dangerous";
}

void to_json(OJson& j, RiskLevel level) { j = std::string(level_text(level)); }

void to_json(OJson& j, const Classification& c) {
    j = OJson::object();
    j["level"] = std::string(level_text(c.level));
    j["program"] = c.program;
    j["reason"] = c.reason;
}

namespace {

// Matched as substrings of the lowercased, trimmed whole line, not as words, and before the line
// is split, so a pattern in any piece or quoted argument refuses everything. The entries are
// lowercase because the line is lowered first, so "$home" also catches "$HOME".
constexpr std::array<std::string_view, 20> kHardDeny = {
    "rm -rf /",        "rm -rf /*",         "rm -rf ~",         "rm -rf $home",
    ":(){:|:&};:",     ":(){ :|:& };:",     "mkfs",             "dd if=/dev/zero of=/dev/",
    "dd if=/dev/random of=/dev/",           "> /etc/passwd",    "> /etc/shadow",
    "chmod 777 /",     "chown -r root /",   "/dev/sda",         "/dev/disk0",
    "format c:",       "del /f /s /q c:",   "shutdown -h now",  "reboot",
    "halt",
};

// Programs that rate L3 by name. Any program on no list is L3 as well, so this list mainly chooses
// the reason text.
constexpr std::array<std::string_view, 36> kDangerous = {
    "rm",   "rmdir", "dd",     "sudo",   "su",    "chmod", "chown",     "chgrp",     "kill",
    "killall", "pkill", "curl", "wget",  "ssh",   "scp",   "rsync",     "ftp",       "telnet",
    "nc",   "ncat",  "brew",   "apt",    "yum",   "dnf",   "pacman",    "npm",       "pip",
    "gem",  "cargo", "git",    "make",   "gcc",   "clang", "launchctl", "systemctl", "service",
};

// Write programs rate L1 unless outside_token finds a path argument that may leave the sandbox,
// which makes them L2.
constexpr std::array<std::string_view, 5> kWrite = {"mkdir", "touch", "cp", "mv", "ln"};

// Read programs start at L0, but the rules in judge_piece can lift env, find, fd, rg and tree
// above that.
constexpr std::array<std::string_view, 31> kRead = {
    "ls",   "pwd",   "cat", "head",     "tail",  "wc",    "which", "whoami", "date", "echo", "env",
    "file", "du",    "df",  "ps",       "top",   "htop",  "uname", "uptime", "id",   "groups",
    "hostname", "true", "false", "test", "stat", "find",  "grep",  "rg",     "fd",   "tree",
};

// Places the file commands never open; a shell line must not reach them without the user's yes.
constexpr std::array<std::string_view, 8> kCredentialPlaces = {
    ".ssh", ".aws", ".gnupg", ".keychains", "library/keychains", ".docker/config.json",
    "library/application support/authy", "library/application support/1password",
};

// find primaries that run a program, delete, or write to a named file; any of them as a whole
// token lifts a find piece to L3.
constexpr std::array<std::string_view, 9> kFindActions = {
    "-exec", "-execdir", "-ok", "-okdir", "-delete", "-fprint", "-fprint0", "-fprintf", "-fls",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Length of the White_Space character at s[i], or 0 when there is none there.
std::size_t space_at(std::string_view s, std::size_t i) {
    // ASCII bytes are decided here: space and 0x09 to 0x0d count, every other ASCII byte does not;
    // anything from 0x80 up goes through ICU.
    auto c0 = static_cast<unsigned char>(s[i]);
    if (c0 < 0x80) return (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0d)) ? 1 : 0;
    std::int32_t j = static_cast<std::int32_t>(i);
    UChar32 c;
    // U8_NEXT moves j past one code point and gives a negative c for a malformed sequence, which
    // counts as not space; otherwise the length returned is that code point's byte count.
    U8_NEXT(s.data(), j, static_cast<std::int32_t>(s.size()), c);
    if (c < 0 || !u_isUWhiteSpace(c)) return 0;
    return static_cast<std::size_t>(j) - i;
}

// Start of the character before position i (i > 0).
std::size_t char_before(std::string_view s, std::size_t i) {
    // Steps back over at most three continuation bytes to reach a lead byte. On malformed text it
    // can stop on a continuation byte, where space_at then finds no space.
    std::size_t j = i - 1;
    while (j > 0 && i - j < 4 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    return j;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = space_at(s, i);
        if (!n) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim(std::string_view s) {
    s = trim_start(s);
    while (!s.empty()) {
        std::size_t j = char_before(s, s.size());
        // The last character is dropped only when it is whitespace that ends exactly at the
        // string's end; a malformed tail stops the trimming.
        if (space_at(s, j) != s.size() - j) break;
        s = s.substr(0, j);
    }
    return s;
}

std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        std::size_t n = space_at(s, i);
        if (n) {
            // A run of non-space bytes becomes a token when whitespace follows it. Tokens are
            // views into s, so s must outlive them. Quotes are not honoured: 'a b' splits into 'a
            // and b'.
            if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
            i += n;
        } else {
            if (start == std::string_view::npos) start = i;
            // A one-byte step is enough inside a token: a continuation byte is malformed on its
            // own, so space_at never reads it as whitespace.
            ++i;
        }
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

// The Unicode default lower-case mapping (final sigma included).
std::string lower(std::string_view s) {
    // Pure ASCII is lowered byte by byte without ICU, which for these letters gives the same
    // result as the Unicode mapping.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode err = U_ZERO_ERROR;
    std::int32_t n16 = 0;
    // One UTF-16 unit per input byte plus a terminator always suffices, because a UTF-8 sequence
    // never yields more UTF-16 units than it has bytes (four bytes give two units).
    std::u16string wide(s.size() + 1, u'\0');
    // Malformed UTF-8 becomes U+FFFD instead of failing. On any ICU failure below, the input comes
    // back as it was, not lowered.
    u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &n16, s.data(),
                         static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return std::string(s);
    wide.resize(static_cast<std::size_t>(n16));
    // Lowering can lengthen text, for example U+0130 becomes two code points, so 16 spare units
    // are given. On overflow the second attempt sizes the buffer from the length ICU reported. The
    // empty locale selects the root rules.
    std::u16string low(wide.size() + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        err = U_ZERO_ERROR;
        std::int32_t n = u_strToLower(low.data(), static_cast<std::int32_t>(low.size()), wide.data(), n16, "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            low.assign(static_cast<std::size_t>(n) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(err)) return std::string(s);
        low.resize(static_cast<std::size_t>(n));
        break;
    }
    // A UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair (two units) becomes
    // four, so three bytes per unit plus one always suffices.
    std::string out(low.size() * 3 + 1, '\0');
    std::int32_t n8 = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &n8, low.data(),
                static_cast<std::int32_t>(low.size()), &err);
    if (U_FAILURE(err)) return std::string(s);
    out.resize(static_cast<std::size_t>(n8));
    return out;
}

bool has_dotdot_component(std::string_view token) {
    std::size_t i = 0;
    while (i <= token.size()) {
        std::size_t slash = token.find('/', i);
        if (slash == std::string_view::npos) slash = token.size();
        // Compares whole components between slashes, so "a/../b" and ".." count but "a..b" and
        // "..." do not. The loop runs until i passes the end, so the last component is checked
        // too, even an empty one after a final slash.
        if (token.substr(i, slash - i) == "..") return true;
        i = slash + 1;
    }
    return false;
}

// The first path argument of a write program that may land outside the sandbox, if any.
std::optional<std::string_view> outside_token(const std::vector<std::string_view>& toks) {
    // Token 0 is skipped as the program. Options and relative paths without a ".." component count
    // as inside.
    for (std::size_t i = 1; i < toks.size(); ++i) {
        std::string_view t = toks[i];
        // The shell expands "~" and "$..." to places the markers below cannot vouch for.
        if (t.starts_with('~') || t.starts_with('$') || has_dotdot_component(t)) return t;
        if (!t.starts_with('/')) continue;
        // An absolute path counts as inside only if it contains "/documents/brenik" anywhere
        // (lowercase, since the line was lowered) or starts with "/tmp/" or "/var/folders/". For
        // example, "cp a /tmp/x" stays L1, while "cp a /etc/x" gives L2 naming "/etc/x"; "/tmp"
        // without its slash is outside.
        bool inside = t.find("/documents/brenik") != std::string_view::npos || t.starts_with("/tmp/") ||
                      t.starts_with("/var/folders/");
        if (!inside) return t;
    }
    return std::nullopt;
}

// The program token's position among the tokens (the first without "=").
std::optional<std::size_t> program_index(const std::vector<std::string_view>& toks) {
    // Leading VAR=value assignments are skipped, so "foo=1 ls" gives index 1; a piece made only of
    // assignments has no program.
    for (std::size_t i = 0; i < toks.size(); ++i)
        if (toks[i].find('=') == std::string_view::npos) return i;
    return std::nullopt;
}

struct Verdict {
    RiskLevel level;
    std::string program;
    std::string reason;
};

// A short option cluster ("-ax") holding `letter`, or a long option `name` alone or with "=value".
bool names_option(std::string_view tok, char letter, std::initializer_list<std::string_view> long_names) {
    for (auto name : long_names)
        if (tok == name || (tok.starts_with(name) && tok.size() > name.size() && tok[name.size()] == '='))
            return true;
    // The short form matches any single-dash token that contains the letter, so for fd both "-x"
    // and "-hx" count; letter 0 turns the short form off, as rg's check does. Long names must
    // match whole or be followed by "=".
    return letter && tok.size() > 1 && tok[0] == '-' && tok[1] != '-' && tok.find(letter) != std::string_view::npos;
}

std::optional<Verdict> judge_piece(std::string_view piece) {
    auto toks = tokens(piece);
    auto prog = program_name(piece);
    std::optional<Verdict> base;
    if (prog) {
        const std::string& p = *prog;
        if (listed(kDangerous, p)) {
            base = Verdict{RiskLevel::L3Dangerous, p, fmt::format("{} is a destructive/network/install command", p)};
        } else if (listed(kWrite, p)) {
            if (auto out = outside_token(toks))
                base = Verdict{RiskLevel::L2WriteOutside, p,
                               fmt::format("{} writes to absolute path outside sandbox: {}", p, *out)};
            else
                base = Verdict{RiskLevel::L1WriteSandbox, p, fmt::format("{} write within working dir / sandbox", p)};
        } else if (listed(kRead, p)) {
            base = Verdict{RiskLevel::L0Read, p, fmt::format("{} is read-only", p)};
        } else {
            // A program on no list rates L3 and so goes through the Park gate.
            base = Verdict{RiskLevel::L3Dangerous, p, fmt::format("unknown command '{}', requiring user confirmation", p)};
        }
    }
    // With no program (empty, or assignments only) the rules below still run with an empty name,
    // so "a=$(x)" alone rates L3 from the rules with no base.
    const std::string program = prog.value_or("");

    // Constructs the shell gives a meaning the word lists cannot see; the first listed wins a tie.
    std::optional<Verdict> rule;
    auto consider = [&](RiskLevel level, std::string reason) {
        // Only a strictly higher level replaces the held rule, so among equal levels the earliest
        // check keeps its reason.
        if (!rule || level > rule->level) rule = Verdict{level, program, std::move(reason)};
    };
    auto contains = [&](std::string_view what) { return piece.find(what) != std::string_view::npos; };
    // Plain substring checks on the whole piece, so quoting does not hide them: echo "$(date)" is
    // L3, and echo "a>b" is L2 even though its ">" is quoted.
    if (contains("$(") || contains("`") || contains("<(") || contains(">("))
        consider(RiskLevel::L3Dangerous, fmt::format("{} uses command substitution, requiring user confirmation", program));
    if (contains(">"))
        consider(RiskLevel::L2WriteOutside, fmt::format("{} redirects output to a file, requiring user confirmation", program));
    auto at = program_index(toks);
    // With no program token, args_from lies past the end, so the option scans below see nothing.
    std::size_t args_from = at ? *at + 1 : toks.size();
    if (program == "env") {
        // A token after env that is neither an option nor NAME=value names a program to run: "env
        // foo=1 ls" is L3, while "env" or "env -i" alone stays L0.
        for (std::size_t i = args_from; i < toks.size(); ++i)
            if (!toks[i].starts_with('-') && toks[i].find('=') == std::string_view::npos) {
                consider(RiskLevel::L3Dangerous, "env runs another program, requiring user confirmation");
                break;
            }
    }
    if (program == "find") {
        for (std::size_t i = args_from; i < toks.size(); ++i)
            if (listed(kFindActions, toks[i])) {
                consider(RiskLevel::L3Dangerous,
                         fmt::format("find {} can run or delete, requiring user confirmation", toks[i]));
                break;
            }
    }
    // Credential places are matched anywhere in the lowercased piece, whatever the program, so
    // "cat ~/.ssh/config" rates L3.
    for (auto place : kCredentialPlaces)
        if (contains(place)) {
            consider(RiskLevel::L3Dangerous,
                     fmt::format("{} touches a credential folder, requiring user confirmation", program));
            break;
        }
    // fd and rg can start other programs; tree can write its listing to a file.
    if (program == "fd" || program == "rg") {
        for (std::size_t i = args_from; i < toks.size(); ++i) {
            bool runs = program == "fd" ? names_option(toks[i], 'x', {"--exec", "--exec-batch"})
                                        : names_option(toks[i], 0, {"--pre"});
            if (runs) {
                consider(RiskLevel::L3Dangerous, fmt::format("{} runs another program, requiring user confirmation", program));
                break;
            }
        }
    }
    if (program == "tree") {
        for (std::size_t i = args_from; i < toks.size(); ++i)
            if (names_option(toks[i], 'o', {})) {
                consider(RiskLevel::L2WriteOutside,
                         fmt::format("{} redirects output to a file, requiring user confirmation", program));
                break;
            }
    }

    // The rule wins only when strictly above the base, so on equal levels the word-list reason is
    // kept. A piece with neither gives nothing, and classify skips it.
    if (rule && (!base || rule->level > base->level)) return rule;
    return base;
}

}  // namespace

std::optional<std::string> program_name(std::string_view piece) {
    auto toks = tokens(trim_start(piece));
    auto at = program_index(toks);
    if (!at) return std::nullopt;
    std::string_view token = toks[*at];
    std::string_view last;
    bool any = false;
    std::size_t i = 0;
    while (i <= token.size()) {
        std::size_t slash = token.find('/', i);
        if (slash == std::string_view::npos) slash = token.size();
        std::string_view comp = token.substr(i, slash - i);
        // Empty components (from "//" or a trailing "/") and "." are skipped, so "/usr/bin/" gives
        // "bin" and "./ls" gives "ls".
        if (!comp.empty() && comp != ".") {
            last = comp;
            any = true;
        }
        i = slash + 1;
    }
    // When every component was skipped, as for "/" or ".", or the last one is "..", the whole
    // token is returned: "/" stays "/" and "a/.." stays "a/..".
    std::string_view taken = (!any || last == "..") ? token : last;
    if (taken.empty()) return std::nullopt;
    return std::string(taken);
}

Classification classify(std::string_view command) {
    // Lowering happens once here, so every list and marker below compares against lowercase text;
    // "LS" rates as "ls".
    const std::string norm = lower(trim(command));

    for (auto pattern : kHardDeny) {
        if (norm.find(pattern) != std::string::npos)
            return Classification{RiskLevel::Denied, program_name(command).value_or(""),
                                  fmt::format("matches hard-deny pattern: {}", pattern)};
    }

    std::optional<Verdict> kept;
    std::string_view rest = norm;
    for (;;) {
        // A line break ends a command just as ";" does.
        std::size_t cut = rest.find_first_of("&;|\n\r");
        std::string_view piece = trim(rest.substr(0, cut));
        if (!piece.empty()) {
            // Only a strictly higher level replaces the kept verdict: "ls; rm x" gives L3 with
            // program "rm".
            if (auto v = judge_piece(piece); v && (!kept || v->level > kept->level)) kept = std::move(v);
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    // Reached when every piece was empty or gave no verdict, as for an empty line, " ;; " or
    // "a=1".
    if (!kept) return Classification{RiskLevel::L3Dangerous, "", "could not parse command"};
    return Classification{kept->level, std::move(kept->program), std::move(kept->reason)};
}

}  // namespace brenik::executor
