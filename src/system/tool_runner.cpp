#include "system/tool_runner.h"

#include "platform/os.h"
#include "platform/process.h"
#include "system/system.h"

namespace brenik::system {

namespace {
std::optional<std::string_view> known_hint(std::string_view program) {
    if (program == "osascript") return kOsascriptHint;
    if (program == "cliclick") return kCliclickHint;
    return std::nullopt;
}
}  // namespace

std::expected<ToolOutput, SystemError> run_tool(const ToolRun& run) {
    proc::Spec spec{std::string(run.program), run.args, run.input};
    auto done = proc::run(spec, proc::seconds(run.timeout_secs));
    if (!done) {
        const auto& e = done.error();
        if (e.kind == proc::Error::Kind::Timeout) return std::unexpected(SystemError::timeout(run.timeout_secs));
        if (e.not_found()) {
            auto hint = run.missing_hint ? run.missing_hint : known_hint(run.program);
            if (hint) return std::unexpected(SystemError::tool_missing(std::string(run.program), std::string(*hint)));
        }
        return std::unexpected(SystemError::io(e.text()));
    }
    std::optional<std::int32_t> code;
    if (done->exit.code) code = static_cast<std::int32_t>(*done->exit.code);
    return ToolOutput{os::lossy_utf8(done->out), os::lossy_utf8(done->err), code};
}

std::expected<ToolOutput, SystemError> run_tool(std::string_view program, const std::vector<std::string>& args,
                                                std::uint64_t timeout_secs) {
    return run_tool(ToolRun{.program = program, .args = args, .timeout_secs = timeout_secs});
}

}  // namespace brenik::system
