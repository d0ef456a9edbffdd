// build/brenik: the desktop program (GTK 3 + WebKitGTK 4.1 window shell).
#include "lib/run.h"
#include "platform/shell_gtk/gtk_shell.h"

int main() { brenik::run(std::make_unique<brenik::GtkShell>()); }
