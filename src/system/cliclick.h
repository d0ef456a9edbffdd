// What `cliclick` may be asked to do, and how its "p" output is read.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "system/records.h"
#include "system/system_error.h"

namespace brenik::system {

// The verbs a command may begin with ("p" must be the whole command).
inline constexpr std::array<std::string_view, 15> kCliclickVerbs = {
    "c:", "cd:", "cu:", "dc:", "rc:", "tc:", "m:", "dm:", "t:", "kp:", "kd:", "ku:", "w:", "p", "p:"};

// Checks the whole list before anything runs; the first failing command decides.
std::expected<void, SystemError> check_cliclick_commands(const std::vector<std::string>& commands);

// "x,y" with white space around either number.
std::expected<MousePosition, SystemError> parse_mouse_position(std::string_view output);

}  // namespace brenik::system
