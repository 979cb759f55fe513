// The update procedure: the entry point's guard, RunUpdate and the order
// of its stages.
// A stage returns kGoOn to let the run go on, or kRunEnds after showing its own box.
#ifndef MIRAST_UPDATER_H
#define MIRAST_UPDATER_H

#include "common/constants.h"
#include "common/stage.h"

#include "install/install.h"

// How a run ended: updated, with the success box shown last, or not, a
// stage having ended it or some file having kept its old content.
enum RunOutcome { kUpdated = 0, kNotUpdated = -1 };

// The whole process: guard mutex, one RunUpdate, guard closed. Always 0.
int UpdaterMain(void);
// Runs the stages in order; kUpdated only after the success report.
RunOutcome RunUpdate(void);

// The two confirmations, both answered Yes; otherwise the cancel box.
StageOutcome ConfirmUpdate(void);
// The report of an install that went in, and RunUpdate's outcome: the
// success box and kUpdated, or, where some file kept its old content, the
// copy-failure box and kNotUpdated.
RunOutcome ReportResult(InstallOutcome installed);

#endif
