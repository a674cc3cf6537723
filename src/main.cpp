/*
 * Hands a GTK shell to the application and returns its exit status.
 */
#include "src/lib/app.h"
#include "src/shell/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  vimo::shell::GtkShell shell;
  return vimo::app_main(argc, argv, shell);
}
