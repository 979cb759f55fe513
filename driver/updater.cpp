#include "driver/updater.h"

#include <string.h>

#include "detect/detect.h"
#include "driver/manifest.h"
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

int FailPackageIncomplete(void) {
  ShowBox(kCaptionError, kTextPackageIncomplete, PLAT_MB_OK);
  return -1;
}

int Exists(const char *path) { return PlatGetFileAttributes(path) != PLAT_INVALID_FILE_ATTRIBUTES; }

int InstallPathExists(const char *installDir, const char *name) {
  char path[PathBufferSize];
  return BstrJoin(path, sizeof path, installDir, name) == 0 && Exists(path);
}

struct PackageFile {
  const char *source;     // relative to the current folder
  const char *target;     // relative to InstallDir
  const char *temporary;  // relative to InstallDir, in the target's folder
};

const PackageFile kPackageFiles[] = {
    {"data\\inst.ini", "inst.ini", CopyTempName},
    {"data\\pac\\bn.mra", "pac\\bn.mra", "pac\\" CopyTempName},
    {"data\\pac\\update1.mra", LongestInstallName, "pac\\" CopyTempName},
};
static_assert(sizeof("pac\\" CopyTempName) <= sizeof(LongestInstallName),
              "the temporary's path must fit wherever the longest target's does");

const unsigned long kRefusedTarget =
    PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN | PLAT_FILE_ATTRIBUTE_DIRECTORY;

// Puts source in target's place whole: copied beside it first, then moved
// over it, so that a full disk, a killed run or a power cut leaves the old
// file or the new one, never a part. 0 on success.
int ReplaceWhole(const char *source, const char *target, const char *temporary) {
  // Refused as the copy itself would refuse it, before anything is written:
  // a move replaces a read-only target under Wine.
  unsigned long attributes = PlatGetFileAttributes(target);
  if (attributes == PLAT_INVALID_FILE_ATTRIBUTES) {
    if (PlatGetLastError() != PLAT_ERROR_FILE_NOT_FOUND) return -1;  // unknown: leave it be
  } else if (attributes & kRefusedTarget) {
    return -1;
  }
  // A leftover of an interrupted run is overwritten.
  if (PlatCopyFile(source, temporary, 0)) {
    // The data reaches the disk before the new name does. A copy of a
    // read-only package file cannot be opened for the flush; it is moved
    // all the same, so that such a package still updates.
    PlatFlushFile(temporary);
    if (PlatMoveFile(temporary, target, PLAT_MOVEFILE_REPLACE_EXISTING | PLAT_MOVEFILE_WRITE_THROUGH))
      return 0;
  }
  PlatDeleteFile(temporary);  // cut short, or not moved: give its room back
  return -1;
}

// The manifest's entry for a package path; 0 if it has none.
const PackageDigest *DigestOf(const PackageManifest *manifest, const char *source) {
  for (const PackageDigest &digest : manifest->files)
    if (strcmp(digest.source, source) == 0) return &digest;
  return 0;
}

// A package file is there; with a manifest, as a file of the recorded size.
int PackageFileFits(const PackageManifest *manifest, const char *source) {
  if (!manifest) return Exists(source);
  const PackageDigest *digest = DigestOf(manifest, source);
  unsigned long long size = 0;
  return digest && PlatGetFileSize(source, &size) && size == digest->size;
}

// The content check reads each file in blocks of this size, on the stack:
// a static block would be carried in the image.
enum { kReadBlockSize = 64 * 1024 };

// The file holds exactly the recorded bytes. Where the system has no
// SHA-256 the sizes, checked already, are all there is to go by: a good
// package must not be refused there.
int ContentMatches(const PackageDigest &digest) {
  unsigned char block[kReadBlockSize];
  PlatSha256 hash = PlatSha256Begin();
  if (!hash) return 1;
  PlatFile file = PlatOpenForRead(digest.source);
  unsigned long long total = 0;
  int whole = file != 0;
  while (whole) {
    long got = PlatReadFile(file, block, sizeof block);
    if (got <= 0) {
      whole = got == 0;
      break;
    }
    total += (unsigned long)got;
    whole = PlatSha256Add(hash, block, (unsigned long)got);
  }
  if (file) PlatCloseFile(file);
  unsigned char actual[PLAT_SHA256_SIZE];
  const int ended = PlatSha256End(hash, actual);
  return whole && ended && total == digest.size &&
         memcmp(actual, digest.sha256, PLAT_SHA256_SIZE) == 0;
}
static_assert(PackageDigestSize == PLAT_SHA256_SIZE, "the manifest holds SHA-256 digests");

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
  if (VerifyPackage() != 0) return -1;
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
  const PackageManifest *manifest = BuiltInManifest();
  int complete = Exists("data");
  for (const PackageFile &file : kPackageFiles)
    complete = complete && PackageFileFits(manifest, file.source);
  return complete ? 0 : FailPackageIncomplete();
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

int VerifyPackage(void) {
  const PackageManifest *manifest = BuiltInManifest();
  if (!manifest) return 0;
  for (const PackageFile &file : kPackageFiles) {
    const PackageDigest *digest = DigestOf(manifest, file.source);
    if (!digest || !ContentMatches(*digest)) return FailPackageIncomplete();
  }
  return 0;
}

int CopyPackage(const char *installDir) {
  int copyFailed = 0;
  for (const PackageFile &file : kPackageFiles) {
    char target[PathBufferSize];
    char temporary[PathBufferSize];
    if (BstrJoin(target, sizeof target, installDir, file.target) != 0 ||
        BstrJoin(temporary, sizeof temporary, installDir, file.temporary) != 0 ||
        ReplaceWhole(file.source, target, temporary) != 0)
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
