#include "lib/commands.h"

namespace brenik::commands {

std::vector<Command> system() { return {}; }

}  // namespace brenik::commands
