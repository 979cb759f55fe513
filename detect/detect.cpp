#include "detect/detect.h"

#include "common/bytestr.h"
#include "common/constants.h"
#include "common/held_folders.h"
#include "common/installation.h"
#include "common/messages.h"
#include "common/texts.h"
#include "platform/platform.h"
#include "sjis/sjis.h"

int MakeInstanceName(const char *installDir, char *name, size_t nameSize) {
  if (BstrJoin(name, nameSize, installDir, GameExeName) != 0) return -1;
  SjisLowerAscii(name);
  // Kernel object names may not hold a backslash; a 0x5C inside a
  // double-byte character is not one and stays.
  SjisReplaceByte(name, '\\', ':');
  return 0;
}

int ProbeGameInstance(const char *name) {
  PlatHandle probe = PlatCreateMutex(name);
  if (!probe) return -1;
  // The last error belongs to the creation: read it before anything else.
  if (PlatGetLastError() != PLAT_ERROR_ALREADY_EXISTS) {
    PlatCloseHandle(probe);  // we made it, so nobody held the name
    return 0;
  }
  PlatCloseHandle(probe);
  return PlatFindWindowByClass(name) ? 1 : 0;
}

StageOutcome CheckGameNotRunning(const char *installDir) {
  char name[kPathBufferSize];
  // A name that cannot be formed cannot be probed: count the game as running.
  if (MakeInstanceName(installDir, name, sizeof name) == 0 && ProbeGameInstance(name) == 0)
    return kGoOn;
  ShowFormattedBox(kCaptionError, kFormatGameRunning, GameTitle, 0, PLAT_MB_OK);
  return kRunEnds;
}

StageOutcome CheckArchiveOpens(PlatFolder archives) {
  PlatFile archive = PlatOpenForRead(archives, NameInFolder(kGameArchive));
  if (archive) {
    PlatCloseFile(archive);
    return kGoOn;
  }
  ShowFormattedBox(kCaptionError, kFormatArchiveLocked, GameTitle, 0, PLAT_MB_OK);
  return kRunEnds;
}
