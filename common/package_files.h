// The package's files, listed once. Each is named as the installation
// names it, relative to InstallDir; the package holds it under the same
// name in kPackageFolder. Beside it stands the temporary it is staged in,
// in the target's own folder so that the move stays on one volume.
//
// Everything that knows these files is made from this list, in its order:
// the driver's table, the manifest a release build carries (entry i is
// file i), the tests' fixture, and the scripts (scripts/pylib/layout.py reads it).
#ifndef MIRAST_PACKAGE_FILES_H
#define MIRAST_PACKAGE_FILES_H

#include <stddef.h>

#define kPackageFolder "data"  // relative to the current folder

#define PACKAGE_FILES(FILE)                   \
  FILE("inst.ini", "~mrupd1.tmp")             \
  FILE("pac\\bn.mra", "pac\\~mrupd2.tmp")     \
  FILE("pac\\update1.mra", "pac\\~mrupd3.tmp")

#define MIRAST_COUNT_FILE(name, temporary) +1
enum { kPackageFileCount = 0 PACKAGE_FILES(MIRAST_COUNT_FILE) };
#undef MIRAST_COUNT_FILE

typedef struct PackageFile {
  const char *source;     // relative to the current folder: kPackageFolder "\\" target
  const char *target;     // relative to InstallDir
  const char *temporary;  // relative to InstallDir, in the target's folder
} PackageFile;

// The table, made from the list.
extern const PackageFile kPackageFiles[kPackageFileCount];

#endif
