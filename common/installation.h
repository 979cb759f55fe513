// The installation's own names, relative to InstallDir: what makes a folder
// an installation, the archive the game keeps open while it runs, and the
// saves the update makes obsolete. The package's files are in
// common/package_files.h.
#ifndef MIRAST_INSTALLATION_H
#define MIRAST_INSTALLATION_H

#include <stddef.h>

#include "common/package_files.h"

#define kInstallMarker "inst.ini"      // a file
#define kArchiveFolder "pac"           // a folder
#define kGameArchive "pac\\bn.mra"     // opened for reading to see whether the game runs
#define kSaveFolderName "save"
#define kSaveFolder kSaveFolderName "\\"  // the obsolete saves' folder...
#define kSaveSuffix ".sd"              // ...and their names' ending

// The longest name ever appended to InstallDir: a package file's target or
// temporary, or one of the names above. The installation lookup refuses an
// InstallDir that would not fit with it.
constexpr const char *LongestInstallName() {
#define MIRAST_FILE_NAMES(name, temporary) name, temporary,
  constexpr const char *names[] = {PACKAGE_FILES(MIRAST_FILE_NAMES) kInstallMarker, kArchiveFolder,
                                   kGameArchive, kSaveFolder};
#undef MIRAST_FILE_NAMES
  const char *longest = names[0];
  size_t longestLength = 0;
  for (const char *name : names) {
    size_t length = 0;
    while (name[length]) ++length;
    if (length > longestLength) longest = name, longestLength = length;
  }
  return longest;
}

#endif
