// Each module's rows of the command table (defined in lib/commands_<module>.cpp).
#pragma once

#include <vector>

#include "lib/dispatcher.h"

namespace brenik::commands {

std::vector<Command> executor();
std::vector<Command> files();
std::vector<Command> vault();
std::vector<Command> system();
std::vector<Command> sync();

}  // namespace brenik::commands
