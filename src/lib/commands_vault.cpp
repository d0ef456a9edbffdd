#include "lib/commands.h"

namespace brenik::commands {

std::vector<Command> vault() { return {}; }

}  // namespace brenik::commands
