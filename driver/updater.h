// The update procedure: the entry point's guard and the stages of RunUpdate.
// A stage returns kGoOn to let the run go on, or kRunEnds after showing its own box.
#ifndef MIRAST_UPDATER_H
#define MIRAST_UPDATER_H

#include "common/constants.h"
#include "common/held_folders.h"
#include "common/stage.h"

// The whole process: guard mutex, one RunUpdate, guard closed. Always 0.
int UpdaterMain(void);
// Runs the stages in order; 0 only after the success report.
int RunUpdate(void);

// The installation lookup: reads InstallDir (kPathBufferSize bytes,
// terminated) from the registry, checks that it holds an installation and
// holds its folders in held; error box No.1-No.3.
StageOutcome LookupInstallation(char *installDir, HeldFolders *held);
// The package check: the package under kPackageFolder in the current folder
// is complete; with a built-in manifest, each file has its recorded size.
// Holds its folders in held.
StageOutcome CheckPackage(HeldFolders *held);
// The two confirmations, both answered Yes; otherwise the cancel box.
StageOutcome ConfirmUpdate(void);
// The report, and RunUpdate's result: the success box and 0, or the
// copy-failure box and -1.
int ReportResult(bool copyFailed);

#endif
