// The package check: the download's data folder holds every package file,
// each of its recorded size when the build carries a manifest.
#ifndef MIRAST_PACKAGE_H
#define MIRAST_PACKAGE_H

#include "common/held_folders.h"
#include "common/stage.h"

// The package under kPackageFolder in the current folder is complete; with
// a built-in manifest, each file has its recorded size. Holds its folders
// in held.
StageOutcome CheckPackage(HeldFolders *held);
// The incomplete-package box, for this check and for an install that
// refuses what it staged.
StageOutcome FailPackageIncomplete(void);

#endif
