#include "driver/updater.h"

#include <string.h>

#include "detect/detect.h"
#include "driver/manifest.h"
#include "driver/messages.h"
#include "driver/texts.h"
#include "platform/platform.h"
#include "purge/purge.h"
#include "sjis/bytestr.h"

#define MIRAST_TABLE_ENTRY(name, temporary) {PackageFolder "\\" name, name, temporary},
const PackageFile kPackageFiles[PackageFileCount] = {PACKAGE_FILES(MIRAST_TABLE_ENTRY)};
#undef MIRAST_TABLE_ENTRY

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
  char path[PathBufferSize];
  return BstrJoin(path, sizeof path, installDir, name) == 0 && Exists(path);
}

const unsigned long kRefusedTarget =
    PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_DIRECTORY;

// Windows and the programs around it hold files for moments: a virus scan,
// the search indexer, a sync client, a preview. A call refused as held is
// tried again, each wait twice the one before, until the file has waited
// this long in all.
enum { kFirstWaitMs = 50, kLongestWaitMs = 1000, kWaitBudgetMs = 5000 };

// One package file on its way in.
struct Staging {
  const PackageFile *file;
  char target[PathBufferSize];
  char temporary[PathBufferSize];
  bool staged;              // the temporary holds the package's bytes, flushed
  unsigned long waited;     // ms this file has waited so far
  unsigned long nextWait;   // ms of its next wait
};

// After a failed call: waits and says whether to try again. Only a file
// held (5) or shared out (32) is waited for, and only within its budget.
bool WaitToRetry(Staging *s) {
  const unsigned long error = PlatGetLastError();
  if (error != PLAT_ERROR_ACCESS_DENIED && error != PLAT_ERROR_SHARING_VIOLATION) return false;
  if (s->waited >= kWaitBudgetMs) return false;
  unsigned long wait = s->nextWait;
  if (wait > kWaitBudgetMs - s->waited) wait = kWaitBudgetMs - s->waited;
  PlatSleep(wait);
  s->waited += wait;
  s->nextWait = s->nextWait * 2 > kLongestWaitMs ? (unsigned long)kLongestWaitMs : s->nextWait * 2;
  return true;
}

// Takes the file's temporary away again, to give its room back.
void Discard(Staging *s) {
  while (!PlatRemoveEntry(s->temporary) && WaitToRetry(s)) {
  }
}

// A target refused as the copy itself would refuse it: read-only, hidden or
// a folder, or in a state that cannot be read. Refused before anything is
// written: a move replaces a read-only file under Wine.
bool TargetRefused(const char *target) {
  const unsigned long attributes = PlatGetFileAttributes(target);
  if (attributes == PLAT_INVALID_FILE_ATTRIBUTES)
    return PlatGetLastError() != PLAT_ERROR_FILE_NOT_FOUND;  // missing: made new
  return (attributes & kRefusedTarget) != 0;
}

// Copies the package file to its temporary beside the target, flushed to
// the disk and writable like any installed file. False when it cannot, and
// the target is as it was.
bool Stage(Staging *s) {
  if (TargetRefused(s->target)) return false;
  for (;;) {
    // Whatever stands at the temporary's name goes first: a leftover of a
    // killed run, read-only or not, never what a link leads to.
    if (!PlatRemoveEntry(s->temporary)) {
      if (WaitToRetry(s)) continue;
      return false;
    }
    // Then the copy can only make a new file, never land on one that
    // appeared in the meantime.
    if (PlatCopyFile(s->file->source, s->temporary, 1)) break;
    if (PlatGetLastError() == PLAT_ERROR_FILE_EXISTS) return false;  // not ours to touch
    if (!WaitToRetry(s)) {
      Discard(s);  // what the copy began
      return false;
    }
  }
  // A copy carries the source's attributes: a read-only package would make
  // a read-only installation that no later run could replace. The data
  // reaches the disk before the name does.
  while (!PlatSetFileAttributes(s->temporary, PLAT_FILE_ATTRIBUTE_ARCHIVE) ||
         !PlatFlushFile(s->temporary)) {
    if (!WaitToRetry(s)) {
      Discard(s);
      return false;
    }
  }
  return true;
}

// A package file is there; with a manifest, as a file of the recorded size.
bool PackageFileFits(const PackageManifest *manifest, int i) {
  if (!manifest) return Exists(kPackageFiles[i].source);
  unsigned long long size = 0;
  return PlatGetFileSize(kPackageFiles[i].source, &size) && size == manifest->files[i].size;
}

// The content check reads each file in blocks of this size, on the stack:
// a static block would be carried in the image.
enum { kReadBlockSize = 64 * 1024 };

// A staged file holds exactly the recorded bytes: these are the bytes that
// will be moved into place. Only where the system has no SHA-256 at all do
// the sizes decide, so that a good package still installs there; any other
// failure counts as a difference.
bool StagedMatches(const PackageDigest &digest, const char *temporary) {
  unsigned char block[kReadBlockSize];
  PlatSha256 hash = PlatSha256Begin();
  if (!hash) {
    unsigned long long size = 0;
    return PlatGetLastError() == PLAT_ERROR_NOT_SUPPORTED && PlatGetFileSize(temporary, &size) &&
           size == digest.size;
  }
  PlatFile file = PlatOpenForRead(temporary);
  unsigned long long total = 0;
  bool whole = file != 0;
  while (whole) {
    long got = PlatReadFile(file, block, sizeof block);
    if (got <= 0) {
      whole = got == 0;
      break;
    }
    total += (unsigned long)got;
    whole = PlatSha256Add(hash, block, (unsigned long)got) != 0;
  }
  if (file) PlatCloseFile(file);
  unsigned char actual[PLAT_SHA256_SIZE];
  const bool ended = PlatSha256End(hash, actual) != 0;
  return whole && ended && total == digest.size &&
         memcmp(actual, digest.sha256, PLAT_SHA256_SIZE) == 0;
}
static_assert(PackageDigestSize == PLAT_SHA256_SIZE, "the manifest holds SHA-256 digests");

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
  char installDir[PathBufferSize];
  if (LookupInstallation(installDir) == kRunEnds) return -1;
  if (CheckGameNotRunning(installDir) == kRunEnds) return -1;
  if (CheckArchiveOpens(installDir) == kRunEnds) return -1;
  if (CheckPackage() == kRunEnds) return -1;
  if (ConfirmUpdate() == kRunEnds) return -1;
  const InstallOutcome installed = InstallPackage(installDir);
  if (installed == kPackageRefused) return -1;  // the incomplete-package box is up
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
  if (strlen(installDir) + LongestInstallNameLength() >= PathBufferSize)
    return FailNotInstalled(kCaptionError3);
  if (!InstallPathExists(installDir, "inst.ini") || !InstallPathExists(installDir, "pac"))
    return FailNotInstalled(kCaptionError3);
  return kGoOn;
}

StageOutcome CheckPackage(void) {
  const PackageManifest *manifest = BuiltInManifest();
  bool complete = Exists(PackageFolder);
  for (int i = 0; i < PackageFileCount; ++i) complete = complete && PackageFileFits(manifest, i);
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

InstallOutcome InstallPackage(const char *installDir) {
  Staging files[PackageFileCount];
  bool keptOld = false;
  for (int i = 0; i < PackageFileCount; ++i) {
    Staging &s = files[i];
    s.file = &kPackageFiles[i];
    s.waited = 0;
    s.nextWait = kFirstWaitMs;
    s.staged = BstrJoin(s.target, sizeof s.target, installDir, s.file->target) == 0 &&
               BstrJoin(s.temporary, sizeof s.temporary, installDir, s.file->temporary) == 0 &&
               Stage(&s);
    if (!s.staged) keptOld = true;
  }

  // With a manifest, the staged bytes are checked before any name switches.
  if (const PackageManifest *manifest = BuiltInManifest())
    for (const Staging &staged : files)
      if (staged.staged &&
          !StagedMatches(manifest->files[staged.file - kPackageFiles], staged.temporary)) {
        for (Staging &s : files)
          if (s.staged) Discard(&s);
        FailPackageIncomplete();
        return kPackageRefused;
      }

  // The names switch within moments of each other.
  for (Staging &s : files) {
    if (!s.staged) continue;
    while (!PlatMoveFile(s.temporary, s.target,
                         PLAT_MOVEFILE_REPLACE_EXISTING | PLAT_MOVEFILE_WRITE_THROUGH)) {
      if (!WaitToRetry(&s)) {
        Discard(&s);
        keptOld = true;
        break;
      }
    }
  }
  return keptOld ? kSomeFilesKept : kInstalled;
}

int ReportResult(bool copyFailed) {
  if (copyFailed) {
    ShowBox(kCaptionFailed, kTextCopyFailed, PLAT_MB_OK);
    return -1;
  }
  ShowFormattedBox(kCaptionDone, kFormatSuccess, TargetVersion, TargetVersion, PLAT_MB_OK);
  return 0;
}
