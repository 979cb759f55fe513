// The update procedure: the entry point's guard and the stages of RunUpdate.
// A stage returns 0 to let the run go on, or -1 after showing its own box.
#ifndef MIRAST_UPDATER_H
#define MIRAST_UPDATER_H

#include "driver/constants.h"

// The whole process: guard mutex, one RunUpdate, guard closed. Always 0.
int UpdaterMain(void);
// Runs the stages in order; 0 only after the success report.
int RunUpdate(void);

// Stage 1: reads InstallDir (PathBufferSize bytes, terminated) from the
// registry and checks that it holds an installation; error box No.1-No.3.
int LookupInstallation(char *installDir);
// Stage 4: the package under "data" in the current folder is complete;
// with a built-in manifest, each file has its recorded size.
int CheckPackage(void);
// Stages 5 and 6: both confirmations answered Yes; otherwise the cancel box.
int ConfirmUpdate(void);
// After both Yes answers, with a built-in manifest: each package file holds
// the recorded bytes (where the system can hash); else the incomplete box.
int VerifyPackage(void);
// Stage 7: replaces the three installation files with the package's, each
// whole or not at all; returns 1 if any was not replaced.
int CopyPackage(const char *installDir);
// Stage 9: the success box (0) or the copy-failure box (-1).
int ReportResult(int copyFailed);

#endif
