// Any command line through the risk classifier: must never crash, answer differently for the same
// line, or rate a line lower than a command it runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "executor/classifier.h"

using namespace brenik::executor;

namespace {
constexpr std::string_view kUnparsed = "could not parse command";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Classification first = classify(text);
    Classification again = classify(text);
    if (first.level != again.level || first.program != again.program || first.reason != again.reason) std::abort();
    if (first.reason.empty() || level_text(first.level).empty()) std::abort();
    (void)program_name(text);

    // A line break ends a command: the whole line is at least as risky as either side of it (a side
    // with no command in it gets the "could not parse" answer, which rates nothing).
    if (auto cut = text.find('\n'); cut != std::string_view::npos) {
        for (auto side : {text.substr(0, cut), text.substr(cut + 1)}) {
            Classification c = classify(side);
            if (c.reason != kUnparsed && first.level < c.level) std::abort();
        }
    }
    return 0;
}
