// The installation lookup: InstallDir from the registry, checked to name
// its folder plainly, and the installation's folders held.
#ifndef MIRAST_LOOKUP_H
#define MIRAST_LOOKUP_H

#include "common/constants.h"
#include "common/held_folders.h"
#include "common/stage.h"

// Reads InstallDir (kPathBufferSize bytes, terminated) from the registry,
// checks that it holds an installation and holds its folders in held;
// error box No.1-No.3.
StageOutcome LookupInstallation(char *installDir, HeldFolders *held);

#endif
