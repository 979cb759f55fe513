// The package's files, listed once. Each is named as the installation
// names it, relative to InstallDir; the package holds it under the same
// name in kPackageFolder. Beside it stands the temporary it is staged in,
// in the target's own folder so that the move stays on one volume.
//
// Everything that knows these files is made from this list, in its order:
// the install's work items, the manifest a release build carries (entry i is
// file i), the tests' fixture, and the scripts (scripts/pylib/layout.py reads it).
#ifndef MIRAST_PACKAGE_FILES_H
#define MIRAST_PACKAGE_FILES_H

#include <stddef.h>

#define kPackageFolder "data"  // relative to the current folder

// What a file is to the run, beyond being staged, checked and switched as
// every other: the installation's marker (the lookup finds it there), the
// game's archive (the running-game check opens it), or an update archive,
// which an installation need not have yet (it is made where missing).
typedef enum PackageRole { kRoleMarker, kRoleArchive, kRoleUpdateArchive } PackageRole;

#define PACKAGE_FILES(FILE)                                        \
  FILE("inst.ini", "~mrupd1.tmp", kRoleMarker)                     \
  FILE("pac\\bn.mra", "pac\\~mrupd2.tmp", kRoleArchive)            \
  FILE("pac\\update1.mra", "pac\\~mrupd3.tmp", kRoleUpdateArchive) \
  /* one row a file, each ending in a backslash */

#define MIRAST_COUNT_FILE(name, temporary, role) +1
enum { kPackageFileCount = 0 PACKAGE_FILES(MIRAST_COUNT_FILE) };
#undef MIRAST_COUNT_FILE

typedef struct PackageFile {
  const char *source;     // relative to the current folder: kPackageFolder "\\" target
  const char *target;     // relative to InstallDir
  const char *temporary;  // relative to InstallDir, in the target's folder
  PackageRole role;
} PackageFile;

// The table, made from the list.
extern const PackageFile kPackageFiles[kPackageFileCount];

#endif
