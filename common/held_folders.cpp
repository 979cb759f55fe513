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

PlatFolder FolderOf(const char *name, PlatFolder top, PlatFolder archives) {
  // Plain ASCII names, fixed in the executable: no double-byte character
  // can hide a separator here.
  const char *prefix = kArchiveFolder "\\";
  size_t i = 0;
  while (prefix[i] && name[i] == prefix[i]) ++i;
  const char *rest = prefix[i] ? name : name + i;
  for (const char *p = rest; *p; ++p)
    if (*p == '\\') return 0;
  return prefix[i] ? top : archives;
}
