#include "system_bridge/device_identity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "platform/os.h"

extern char** environ;

namespace brenik::system_bridge {
namespace {

// Unicode White_Space, as the tools' output is trimmed.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8 text; sets `len`.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return len = 1, b;
    std::size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    if (i + n > s.size()) return len = 1, b;
    char32_t c = b & (0x3f >> (n - 1));
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    return len = n, c;
}

// Length of the white space at the front of `s`.
std::size_t leading_space(std::string_view s) {
    std::size_t i = 0, len = 0;
    while (i < s.size() && is_white_space(decode_at(s, i, len))) i += len;
    return i;
}

std::string_view trim(std::string_view s) {
    s.remove_prefix(leading_space(s));
    // Walk back to each code point's first byte.
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
        std::size_t len = 0;
        if (!is_white_space(decode_at(s, start, len))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// Runs a tool found on PATH and returns its standard output, or nullopt when it cannot be started.
// No time limit: the identity waits for both tools, as it must.
std::optional<std::string> tool_stdout(const char* program, std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return os::lossy_utf8(out);
}

}  // namespace

std::optional<std::string> ether_address(std::string_view output) {
    while (!output.empty()) {
        auto nl = output.find('\n');
        std::string_view line = trim(output.substr(0, nl));
        output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
        if (!line.starts_with("ether ")) continue;
        std::string_view rest = line.substr(6);
        rest.remove_prefix(leading_space(rest));
        std::size_t end = 0, len = 0;
        while (end < rest.size() && !is_white_space(decode_at(rest, end, len))) end += len;
        if (end == 0) return std::nullopt;
        return std::string(rest.substr(0, end));
    }
    return std::nullopt;
}

std::string fingerprint_of(std::string_view hostname, std::optional<std::string_view> ifconfig_output) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, hostname.data(), hostname.size());
    if (ifconfig_output)
        if (auto ether = ether_address(*ifconfig_output)) EVP_DigestUpdate(ctx, ether->data(), ether->size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

DeviceIdentity machine_fingerprint() {
    auto host_out = tool_stdout("hostname", {});
    std::string hostname = host_out ? std::string(trim(*host_out)) : std::string("unknown");
    auto ifconfig_out = tool_stdout("ifconfig", {"en0"});
    std::optional<std::string_view> ifconfig_view;
    if (ifconfig_out) ifconfig_view = *ifconfig_out;
    return {fingerprint_of(hostname, ifconfig_view), hostname};
}

std::vector<std::string> bridge_capabilities() { return {"chat", "system", "macos.applescript", "macos.cliclick"}; }

Json ClientHello::to_json() const {
    return Json{{"type", "client.hello"}, {"deviceId", device_id}, {"deviceName", device_name},
                {"platform", platform}, {"version", version}, {"capabilities", capabilities}};
}

std::string ClientHello::text() const { return json::compact(to_json()); }

}  // namespace brenik::system_bridge
