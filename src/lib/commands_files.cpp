#include "lib/commands.h"

namespace brenik::commands {

std::vector<Command> files() { return {}; }

}  // namespace brenik::commands
