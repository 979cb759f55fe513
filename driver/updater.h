// The update procedure: the entry point's guard, RunUpdate and the order
// of its stages.
// A stage returns kGoOn to let the run go on, or kRunEnds after showing its own box.
#ifndef MIRAST_UPDATER_H
#define MIRAST_UPDATER_H

#include "common/constants.h"
#include "common/stage.h"

// The whole process: guard mutex, one RunUpdate, guard closed. Always 0.
int UpdaterMain(void);
// Runs the stages in order; 0 only after the success report.
int RunUpdate(void);

// The two confirmations, both answered Yes; otherwise the cancel box.
StageOutcome ConfirmUpdate(void);
// The report, and RunUpdate's result: the success box and 0, or the
// copy-failure box and -1.
int ReportResult(bool copyFailed);

#endif
