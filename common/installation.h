// The installation's own names: what makes a folder an installation, the
// archive the game keeps open while it runs, and the saves the update makes
// obsolete. Each is one name in a folder the run holds (the installation
// or its pac). The package's files are in common/package_files.h.
#ifndef MIRAST_INSTALLATION_H
#define MIRAST_INSTALLATION_H

#include "common/package_files.h"

#define kInstallMarker "inst.ini"      // a file
#define kArchiveFolder "pac"           // a folder
#define kGameArchive "pac\\bn.mra"     // opened for reading to see whether the game runs
#define kSaveFolderName "save"         // the obsolete saves' folder...
#define kSaveSuffix ".sd"              // ...and their names' ending

#endif
