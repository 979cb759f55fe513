// Process entry on Windows. The command line and show flag are not read.
#include <windows.h>

#include "driver/updater.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return UpdaterMain(); }
