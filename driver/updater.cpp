#include "driver/updater.h"

#include "common/bytestr.h"
#include "common/installation.h"
#include "common/manifest.h"
#include "common/messages.h"
#include "common/texts.h"
#include "detect/detect.h"
#include "install/install.h"
#include "platform/platform.h"
#include "purge/purge.h"

namespace {

const unsigned int kConfirmStyle = PLAT_MB_YESNO | PLAT_MB_ICONINFORMATION;

StageOutcome FailNotInstalled(const char *caption) {
  ShowFormattedBox(caption, kFormatNotInstalled, GameTitle, 0, PLAT_MB_OK);
  return kRunEnds;
}

StageOutcome FailPackageIncomplete(void) {
  ShowBox(kCaptionError, kTextPackageIncomplete, PLAT_MB_OK);
  return kRunEnds;
}

bool Exists(const char *path) { return PlatGetFileAttributes(path) != PLAT_INVALID_FILE_ATTRIBUTES; }

bool InstallPathExists(const char *installDir, const char *name) {
  char path[kPathBufferSize];
  return BstrJoin(path, sizeof path, installDir, name) == 0 && Exists(path);
}

// A package file is there; with a manifest, as a file of the recorded size.
bool PackageFileFits(const PackageManifest *manifest, int i) {
  if (!manifest) return Exists(kPackageFiles[i].source);
  unsigned long long size = 0;
  return PlatGetFileSize(kPackageFiles[i].source, &size) && size == manifest->files[i].size;
}

StageOutcome Cancel(void) {
  ShowBox(kCaptionCancel, kTextCancelled, PLAT_MB_OK);
  return kRunEnds;
}

}  // namespace

int UpdaterMain(void) {
  PlatRestrictDllSearch();
  PlatHandle guard = PlatCreateMutex(UpdaterMutexName);
  if (PlatGetLastError() == PLAT_ERROR_ALREADY_EXISTS) {
    if (guard) PlatCloseHandle(guard);
    return 0;
  }
  // With no guard (creation failed for another reason) the update still runs.
  RunUpdate();
  if (guard) PlatCloseHandle(guard);
  return 0;
}

int RunUpdate(void) {
  char installDir[kPathBufferSize];
  if (LookupInstallation(installDir) == kRunEnds) return -1;
  if (CheckGameNotRunning(installDir) == kRunEnds) return -1;
  if (CheckArchiveOpens(installDir) == kRunEnds) return -1;
  if (CheckPackage() == kRunEnds) return -1;
  if (ConfirmUpdate() == kRunEnds) return -1;
  const InstallOutcome installed = InstallPackage(installDir);
  if (installed == kPackageRefused) {  // nothing changed, the saves kept
    FailPackageIncomplete();
    return -1;
  }
  if (PurgeSaves(installDir) == kRunEnds) return -1;  // no box: the listing failed
  return ReportResult(installed == kSomeFilesKept);
}

StageOutcome LookupInstallation(char *installDir) {
  installDir[0] = '\0';
  // Read access is all the updater needs; asking for more would turn a
  // read-only key into "not installed".
  PlatKey key = 0;
  if (PlatRegOpenCurrentUserKey(RegistryKeyPath, PLAT_KEY_QUERY_VALUE, &key) != 0)
    return FailNotInstalled(kCaptionError1);

  unsigned long type = 0;
  unsigned long size = kPathBufferSize;
  if (PlatRegQueryValue(key, InstallDirValueName, &type, reinterpret_cast<unsigned char *>(installDir), &size) != 0 ||
      size > kPathBufferSize) {
    installDir[0] = '\0';
    return FailNotInstalled(kCaptionError2);
  }
  // The value need not carry its terminator: the text ends where the value
  // does, and a value filling the whole buffer with none does not fit.
  if (BstrLengthWithin(installDir, size) == size) {
    if (size == kPathBufferSize) {
      installDir[0] = '\0';
      return FailNotInstalled(kCaptionError2);
    }
    installDir[size] = '\0';
  }

  // Refuse here a folder too long for the longest path any stage builds, so
  // that no later path is ever cut short, nor too long for the system once
  // made full: a relative folder grows by the current one. Every name
  // appended is plain components, so the longest name gives the longest path.
  char longest[kPathBufferSize];
  if (BstrJoin(longest, sizeof longest, installDir, LongestInstallName()) != 0)
    return FailNotInstalled(kCaptionError3);
  const unsigned long full = PlatFullPathLength(longest);
  if (full == 0 || full > kMaxFullPathLength) return FailNotInstalled(kCaptionError3);
  if (!InstallPathExists(installDir, kInstallMarker) || !InstallPathExists(installDir, kArchiveFolder))
    return FailNotInstalled(kCaptionError3);
  return kGoOn;
}

StageOutcome CheckPackage(void) {
  const PackageManifest *manifest = BuiltInManifest();
  bool complete = Exists(kPackageFolder);
  for (int i = 0; i < kPackageFileCount; ++i) complete = complete && PackageFileFits(manifest, i);
  return complete ? kGoOn : FailPackageIncomplete();
}

StageOutcome ConfirmUpdate(void) {
  char caption[64];
  const char *title[1] = {GameTitle};
  if (BstrFormat(caption, sizeof caption, kFormatConfirmCaption, title, 1) != 0) return Cancel();

  // Only the player's Yes goes on: No, or a box that never appeared, cancels.
  if (ShowFormattedBox(caption, kFormatConfirmFirst, GameTitle, TargetVersion, kConfirmStyle) !=
      PLAT_IDYES)
    return Cancel();
  if (ShowFormattedBox(caption, kFormatConfirmSecond, TargetVersion, 0, kConfirmStyle) !=
      PLAT_IDYES)
    return Cancel();
  return kGoOn;
}

int ReportResult(bool copyFailed) {
  if (copyFailed) {
    ShowBox(kCaptionFailed, kTextCopyFailed, PLAT_MB_OK);
    return -1;
  }
  ShowFormattedBox(kCaptionDone, kFormatSuccess, TargetVersion, TargetVersion, PLAT_MB_OK);
  return 0;
}
