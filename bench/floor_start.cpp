// Start-up floor: a program that does nothing but show the updater's first
// box. The updater's start-up is measured against it.
#include "bench/floor.h"

int main() {
  FloorBox(kFormatConfirmCaption, kFormatConfirmFirst, GameTitle, TargetVersion,
           MB_YESNO | MB_ICONINFORMATION);
  return 0;
}
