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
// How the package went in after both Yes answers.
enum InstallOutcome {
  kInstalled,      // all three files replaced
  kSomeFilesKept,  // one or more could not be, and keep their old content
  kPackageRefused  // the staged bytes differ from the manifest: nothing
                   // changed, the incomplete-package box shown
};
// Stage 7: stages each package file in a temporary beside its target, with
// a built-in manifest checks the staged bytes, then moves each over its
// target, so that each file is whole, old or new, at every instant.
InstallOutcome InstallPackage(const char *installDir);
// Stage 9: the success box (0) or the copy-failure box (-1).
int ReportResult(int copyFailed);

#endif
