#include "driver/updater.h"

#include <string.h>

#include "detect/detect.h"
#include "driver/messages.h"
#include "driver/texts.h"
#include "platform/platform.h"
#include "purge/purge.h"
#include "sjis/bytestr.h"

namespace {

const unsigned int kConfirmStyle = PLAT_MB_YESNO | PLAT_MB_ICONINFORMATION;

int FailNotInstalled(const char *caption) {
  ShowFormattedBox(caption, kFormatNotInstalled, GameTitle, 0, PLAT_MB_OK);
  return -1;
}

int Exists(const char *path) { return PlatGetFileAttributes(path) != PLAT_INVALID_FILE_ATTRIBUTES; }

int InstallPathExists(const char *installDir, const char *name) {
  char path[PathBufferSize];
  return BstrJoin(path, sizeof path, installDir, name) == 0 && Exists(path);
}

struct PackageFile {
  const char *source;  // relative to the current folder
  const char *target;  // relative to InstallDir
};

const PackageFile kPackageFiles[] = {
    {"data\\inst.ini", "inst.ini"},
    {"data\\pac\\bn.mra", "pac\\bn.mra"},
    {"data\\pac\\update1.mra", LongestInstallName},
};

int Cancel(void) {
  ShowBox(kCaptionCancel, kTextCancelled, PLAT_MB_OK);
  return -1;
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
  char installDir[PathBufferSize];
  if (LookupInstallation(installDir) != 0) return -1;
  if (CheckGameNotRunning(installDir) != 0) return -1;
  if (CheckArchiveOpens(installDir) != 0) return -1;
  if (CheckPackage() != 0) return -1;
  if (ConfirmUpdate() != 0) return -1;
  int copyFailed = CopyPackage(installDir);
  if ((signed char)PurgeSaves(installDir) != 0) return -1;  // no box: the listing failed
  return ReportResult(copyFailed);
}

int LookupInstallation(char *installDir) {
  installDir[0] = '\0';
  // Read access is all the updater needs; asking for more would turn a
  // read-only key into "not installed".
  PlatKey key = 0;
  if (PlatRegOpenCurrentUserKey(RegistryKeyPath, PLAT_KEY_QUERY_VALUE, &key) != 0)
    return FailNotInstalled(kCaptionError1);

  unsigned long type = 0;
  unsigned long size = PathBufferSize;
  if (PlatRegQueryValue(key, InstallDirValueName, &type, (unsigned char *)installDir, &size) != 0 ||
      size > PathBufferSize) {
    installDir[0] = '\0';
    return FailNotInstalled(kCaptionError2);
  }
  // The value need not carry its terminator: the text ends where the value
  // does, and a value filling the whole buffer with none does not fit.
  if (BstrLengthWithin(installDir, size) == size) {
    if (size == PathBufferSize) {
      installDir[0] = '\0';
      return FailNotInstalled(kCaptionError2);
    }
    installDir[size] = '\0';
  }

  // Refuse here a folder too long for the longest path any stage builds, so
  // that no later path is ever cut short.
  if (strlen(installDir) + strlen(LongestInstallName) >= PathBufferSize)
    return FailNotInstalled(kCaptionError3);
  if (!InstallPathExists(installDir, "inst.ini") || !InstallPathExists(installDir, "pac"))
    return FailNotInstalled(kCaptionError3);
  return 0;
}

int CheckPackage(void) {
  int complete = Exists("data");
  for (const PackageFile &file : kPackageFiles) complete = complete && Exists(file.source);
  if (complete) return 0;
  ShowBox(kCaptionError, kTextPackageIncomplete, PLAT_MB_OK);
  return -1;
}

int ConfirmUpdate(void) {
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
  return 0;
}

int CopyPackage(const char *installDir) {
  int copyFailed = 0;
  for (const PackageFile &file : kPackageFiles) {
    char target[PathBufferSize];
    if (BstrJoin(target, sizeof target, installDir, file.target) != 0 ||
        !PlatCopyFile(file.source, target, 0))
      copyFailed = 1;
  }
  return copyFailed;
}

int ReportResult(int copyFailed) {
  if (copyFailed) {
    ShowBox(kCaptionFailed, kTextCopyFailed, PLAT_MB_OK);
    return -1;
  }
  ShowFormattedBox(kCaptionDone, kFormatSuccess, TargetVersion, TargetVersion, PLAT_MB_OK);
  return 0;
}
