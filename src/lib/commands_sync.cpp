#include "lib/commands.h"

namespace brenik::commands {

std::vector<Command> sync() { return {}; }

}  // namespace brenik::commands
