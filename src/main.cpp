/*
 * Process entry point; the launcher's result becomes the exit status.
 */
#include "runtime/launcher.h"

int main(int argc, char** argv) {
  return norvane::runtime::launcher_main(argc, argv);
}
