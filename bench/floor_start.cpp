// Start-up floor: a program that does nothing but what any safe updater
// must before its first box, holding the installation's and the package's
// folders as the updater holds them (INSTALL_DIR by its path, then its pac
// and save as names in it; the current folder, then data in it and pac in
// that, each its own entry), and then show the updater's first box. The
// updater's start-up is measured against it.
//
//   floor_start INSTALL_DIR
#include "bench/floor.h"
#include "common/package_files.h"

int main(int argc, char **argv) {
  if (argc != 2 || lstrlenA(argv[1]) > MAX_PATH - 16 || !FloorCalls()) return 2;
  static FloorFolder held[6];
  if (FloorHold(argv[1], &held[0])) {
    FloorHoldIn(held[0], "pac", &held[1]);
    FloorHoldIn(held[0], "save", &held[2]);
  }
  if (FloorHold(".", &held[3]) && FloorHoldIn(held[3], kPackageFolder, &held[4]))
    FloorHoldIn(held[4], "pac", &held[5]);
  FloorBox(kFormatConfirmCaption, kFormatConfirmFirst, GameTitle, TargetVersion,
           MB_YESNO | MB_ICONINFORMATION);
  return 0;
}
