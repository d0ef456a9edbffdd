// build/brenik-headless: the program's start-up and commands without a window (JSON lines on stdio).
#include "lib/run.h"
#include "platform/shell_headless/headless_shell.h"

int main() { brenik::run(std::make_unique<brenik::HeadlessShell>()); }
