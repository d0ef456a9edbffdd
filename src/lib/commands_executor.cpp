#include "lib/commands.h"

namespace brenik::commands {

std::vector<Command> executor() { return {}; }

}  // namespace brenik::commands
