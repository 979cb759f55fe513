#include "package/package.h"

#include "common/installation.h"
#include "common/manifest.h"
#include "common/messages.h"
#include "common/package_files.h"
#include "common/texts.h"
#include "platform/platform.h"

namespace {

// A package file is there, in its held folder; with a manifest, as a file
// of the recorded size.
bool PackageFileFits(const PackageManifest *manifest, const HeldFolders *held, int i) {
  const char *name = kPackageFiles[i].target;
  PlatFileInfo info;
  if (!PlatGetEntryInfo(FolderOf(name, held->package, held->packageArchives), NameInFolder(name), &info))
    return false;
  return !manifest || (!(info.attributes & PLAT_FILE_ATTRIBUTE_DIRECTORY) && info.size == manifest->files[i].size);
}

}  // namespace

StageOutcome FailPackageIncomplete(void) {
  ShowBox(kCaptionError, kTextPackageIncomplete, PLAT_MB_OK);
  return kRunEnds;
}

StageOutcome CheckPackage(HeldFolders *held) {
  // The package is data in the current folder, and its pac, themselves:
  // never a link or junction leading elsewhere.
  held->download = PlatHoldFolder(".");
  held->package = held->download ? PlatHoldFolderIn(held->download, kPackageFolder) : 0;
  held->packageArchives = held->package ? PlatHoldFolderIn(held->package, kArchiveFolder) : 0;
  if (!held->packageArchives) return FailPackageIncomplete();
  const PackageManifest *manifest = BuiltInManifest();
  bool complete = true;
  for (int i = 0; i < kPackageFileCount; ++i) complete = complete && PackageFileFits(manifest, held, i);
  return complete ? kGoOn : FailPackageIncomplete();
}
