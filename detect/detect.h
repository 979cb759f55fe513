// Running-game check: the instance-name probe and the archive-open test.
#ifndef MIRAST_DETECT_H
#define MIRAST_DETECT_H

#include <stddef.h>

#include "common/stage.h"
#include "platform/platform.h"

// name = installDir + GameExeName, ASCII lower-cased, every single-byte '\\'
// turned into ':'. 0, or -1 (name left empty) if it does not fit nameSize.
int MakeInstanceName(const char *installDir, char *name, size_t nameSize);
// 1 if a mutex named name exists and a window has class name, 0 if not,
// -1 if the probe mutex could not be created. Leaves no handle open.
int ProbeGameInstance(const char *name);

// The instance probe: the game-running box unless the probe says 0.
StageOutcome CheckGameNotRunning(const char *installDir);
// The archive-open test: bn.mra of the installation's pac, held as
// archives, opens for reading; else the archive-locked box. Nothing is
// read, and the file is closed at once.
StageOutcome CheckArchiveOpens(PlatFolder archives);

#endif
