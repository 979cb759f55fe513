#include "driver/updater.h"

#include "common/bytestr.h"
#include "common/held_folders.h"
#include "common/messages.h"
#include "common/texts.h"
#include "detect/detect.h"
#include "install/install.h"
#include "lookup/lookup.h"
#include "package/package.h"
#include "platform/platform.h"
#include "purge/purge.h"

namespace {

const unsigned int kConfirmStyle = PLAT_MB_YESNO | PLAT_MB_ICONINFORMATION;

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

namespace {

RunOutcome RunStages(char *installDir, HeldFolders *held) {
  if (LookupInstallation(installDir, held) == kRunEnds) return kNotUpdated;
  if (CheckGameNotRunning(installDir) == kRunEnds) return kNotUpdated;
  if (CheckArchiveOpens(held->archives) == kRunEnds) return kNotUpdated;
  if (CheckPackage(held) == kRunEnds) return kNotUpdated;
  if (ConfirmUpdate() == kRunEnds) return kNotUpdated;
  const InstallOutcome installed = InstallPackage(held);
  if (installed == kPackageRefused) {  // nothing changed, the saves kept
    FailPackageIncomplete();
    return kNotUpdated;
  }
  if (PurgeSaves(held->saves) == kRunEnds) return kNotUpdated;  // no box: the listing failed
  return ReportResult(installed);
}

}  // namespace

RunOutcome RunUpdate(void) {
  char installDir[kPathBufferSize];
  HeldFolders held = {};
  const RunOutcome result = RunStages(installDir, &held);
  ReleaseFolders(&held);
  return result;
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

RunOutcome ReportResult(InstallOutcome installed) {
  if (installed != kInstalled) {
    ShowBox(kCaptionFailed, kTextCopyFailed, PLAT_MB_OK);
    return kNotUpdated;
  }
  ShowFormattedBox(kCaptionDone, kFormatSuccess, TargetVersion, TargetVersion, PLAT_MB_OK);
  return kUpdated;
}
