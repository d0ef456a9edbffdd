#include "system/system.h"
#include "system/text.h"

namespace brenik::system {

namespace {
constexpr std::uint64_t kInfoTimeout = 3;

// The tool's trimmed output, or the empty text when it cannot run.
std::string probe(std::string_view program, std::vector<std::string> args) {
    auto out = run_tool(program, args, kInfoTimeout);
    return out ? std::string(text::trim(out->stdout)) : std::string();
}
}  // namespace

std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

SystemInfo system_info() {
    auto hostname = probe("hostname", {});
    auto version = probe("sw_vers", {"-productVersion"});
    return SystemInfo{"macos", std::move(version), std::string(build_arch()), std::move(hostname)};
}

}  // namespace brenik::system
