#include "common/held_folders.h"

#include "common/installation.h"

void ReleaseFolders(HeldFolders *held) {
  PlatFolder *folders[] = {&held->installation, &held->archives, &held->saves,
                           &held->download, &held->package, &held->packageArchives};
  for (PlatFolder *folder : folders) {
    if (*folder) PlatReleaseFolder(*folder);
    *folder = 0;
  }
}

namespace {

// The rest of name after "pac\\", or 0 for a name not in pac. Plain ASCII
// names, fixed in the executable: no double-byte character can hide a
// separator here.
constexpr const char *InArchives(const char *name) {
  const char *prefix = kArchiveFolder "\\";
  while (*prefix && *name == *prefix) ++prefix, ++name;
  return *prefix ? 0 : name;
}

// Whether name is a top-level name or one in pac: the only two folders the
// run holds for the installation and the package alike.
constexpr bool InTopOrArchives(const char *name) {
  for (const char *p = InArchives(name) ? InArchives(name) : name; *p; ++p)
    if (*p == '\\') return false;
  return true;
}
#define MIRAST_IN_HELD_FOLDER(name, temporary, role) \
  static_assert(InTopOrArchives(name) && InTopOrArchives(temporary), name " stands in a held folder");
PACKAGE_FILES(MIRAST_IN_HELD_FOLDER)
#undef MIRAST_IN_HELD_FOLDER

}  // namespace

PlatFolder FolderOf(const char *name, PlatFolder top, PlatFolder archives) {
  return InArchives(name) ? archives : top;
}

const char *NameInFolder(const char *name) {
  const char *inArchives = InArchives(name);
  return inArchives ? inArchives : name;
}
