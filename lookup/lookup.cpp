#include "lookup/lookup.h"

#include "common/bytestr.h"
#include "common/constants.h"
#include "common/installation.h"
#include "common/messages.h"
#include "common/texts.h"
#include "platform/platform.h"
#include "sjis/sjis.h"

namespace {

StageOutcome FailNotInstalled(const char *caption) {
  ShowFormattedBox(caption, kFormatNotInstalled, GameTitle, 0, PLAT_MB_OK);
  return kRunEnds;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether InstallDir names its folder as a player's installation does: a
// drive's path, or one relative to the current folder. Refused are the
// forms the system reads other than they look: a device or namespace path
// (\\?\ leaves "..", "." and doubled separators as they are, so the
// purge's listing finds nothing), a network path, a path relative to a
// drive's own current folder ("C:Games\"), wildcards (as in "\??\C:"), a
// stream (":"), and a name ending in a dot or a space, or a "." or ".."
// (the system drops or resolves them, so the folder opened is not the one
// named). A leading ".\" stays: it is the current folder's.
bool NamesItsFolderPlainly(const char *dir) {
  if (IsSeparator(dir[0]) && IsSeparator(dir[1])) return false;
  // Byte by byte: no second byte of a double-byte character is one of the
  // characters looked for, and a 0x5C one taken for a separator only ends
  // a part of a name at its lead byte, which is neither a dot nor a space.
  size_t componentStart = 0;
  for (size_t i = 0;; ++i) {
    const char c = dir[i];
    if (c == '?' || c == '*') return false;
    if (c == ':' && (i != 1 || !IsSeparator(dir[2]))) return false;
    if (c == '\0' || IsSeparator(c)) {
      const size_t length = i - componentStart;
      const char last = length ? dir[i - 1] : '\0';
      const bool leadingDot = componentStart == 0 && length == 1 && c != '\0';
      if ((last == '.' || last == ' ') && !leadingDot) return false;
      if (c == '\0') return true;
      componentStart = i + 1;
    }
  }
}

// Whether dir ends in a separator of its own, never the second byte of a
// double-byte character. InstallDir does: the game's names follow it
// directly, and without one they would name other files.
bool EndsWithSeparator(const char *dir) {
  bool separator = false;
  for (const char *p = dir; *p; ++p) {
    const bool pair = IsSjisLeadByte((unsigned char)*p) && p[1];
    separator = !pair && IsSeparator(*p);
    if (pair) ++p;
  }
  return separator;
}

// Holds the installation's folder (a link or junction at InstallDir is
// followed, once: players move a game that way), then finds inst.ini in it
// and holds its pac and, when there is one, its save, each its own entry
// there. From here on the installation is this folder, whatever its path
// comes to name.
bool HoldInstallation(const char *installDir, HeldFolders *held) {
  held->installation = PlatHoldFolder(installDir[0] ? installDir : ".");
  if (!held->installation) return false;
  PlatFileInfo marker;
  if (!PlatGetEntryInfo(held->installation, kInstallMarker, &marker)) return false;
  held->archives = PlatHoldFolderIn(held->installation, kArchiveFolder);
  if (!held->archives) return false;
  held->saves = PlatHoldFolderIn(held->installation, kSaveFolderName);
  if (held->saves) return true;
  return PlatGetLastError() == PLAT_ERROR_FILE_NOT_FOUND;  // no saves
}

}  // namespace

StageOutcome LookupInstallation(char *installDir, HeldFolders *held) {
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

  // Only the folder itself is opened by its path, by the A call that takes
  // at most a full path of MAX_PATH, a relative one grown by the current
  // folder; every name after it is one name in a folder held. Its
  // instance name must fit too, so that the probe can be made.
  const unsigned long full = PlatFullPathLength(installDir[0] ? installDir : ".");
  char instance[kPathBufferSize];
  if (full == 0 || full > kMaxFullPathLength || BstrJoin(instance, sizeof instance, installDir, GameExeName) != 0)
    return FailNotInstalled(kCaptionError3);
  if ((installDir[0] && !EndsWithSeparator(installDir)) || !NamesItsFolderPlainly(installDir))
    return FailNotInstalled(kCaptionError3);
  if (!HoldInstallation(installDir, held)) return FailNotInstalled(kCaptionError3);
  return kGoOn;
}
