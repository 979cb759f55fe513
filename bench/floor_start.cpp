// Start-up floor: a program that does nothing but what any safe updater
// must before its first box, holding the installation's and the package's
// folders (INSTALL_DIR, its pac and save; the current folder, its data and
// data\pac), and then show the updater's first box. The updater's start-up
// is measured against it.
//
//   floor_start INSTALL_DIR
#include "bench/floor.h"

int main(int argc, char **argv) {
  if (argc != 2 || lstrlenA(argv[1]) > MAX_PATH - 16) return 2;
  static FloorFolder held[6];
  char path[MAX_PATH];
  const char *const below[] = {"", "\\pac", "\\save"};
  for (int i = 0; i < 3; ++i) {
    lstrcpyA(path, argv[1]);
    lstrcatA(path, below[i]);
    FloorHold(path, &held[i]);
  }
  FloorHold(".", &held[3]);
  FloorHold("data", &held[4]);
  FloorHold("data\\pac", &held[5]);
  FloorBox(kFormatConfirmCaption, kFormatConfirmFirst, GameTitle, TargetVersion,
           MB_YESNO | MB_ICONINFORMATION);
  return 0;
}
