// Work floor: after the updater's second question, the least any program
// could do for the same result: the three files replaced whole (copied
// beside the old one, flushed, then moved over it), one delete for each
// save as the enumeration yields it, and the success box.
//
//   floor_work INSTALL_DIR [copies|purge]
//
// INSTALL_DIR comes without its trailing separator. "copies" or "purge"
// does only that half of the work, to show where the time goes.
#include <string.h>

#include "bench/floor.h"

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3 || strlen(argv[1]) > MAX_PATH - 32) return 2;
  const bool copies = argc == 2 || lstrcmpA(argv[2], "copies") == 0;
  const bool purge = argc == 2 || lstrcmpA(argv[2], "purge") == 0;
  char dir[MAX_PATH];
  lstrcpyA(dir, argv[1]);
  lstrcatA(dir, "\\");
  if (FloorBox(kFormatConfirmCaption, kFormatConfirmSecond, TargetVersion, 0,
               MB_YESNO | MB_ICONINFORMATION) != IDYES)
    return 0;

  static const char *const kCopies[][3] = {
      {"data\\inst.ini", "inst.ini", "~floor.tmp"},
      {"data\\pac\\bn.mra", "pac\\bn.mra", "pac\\~floor.tmp"},
      {"data\\pac\\update1.mra", "pac\\update1.mra", "pac\\~floor.tmp"}};
  char target[MAX_PATH], temporary[MAX_PATH];
  if (copies) {
    for (const auto &copy : kCopies) {
      lstrcpyA(target, dir);
      lstrcatA(target, copy[1]);
      lstrcpyA(temporary, dir);
      lstrcatA(temporary, copy[2]);
      if (!CopyFileA(copy[0], temporary, FALSE)) continue;
      HANDLE file = CreateFileA(temporary, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
      if (file != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(file);
        CloseHandle(file);
      }
      MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
  }

  char saves[MAX_PATH], pattern[MAX_PATH];
  lstrcpyA(saves, dir);
  lstrcatA(saves, "save\\");
  lstrcpyA(pattern, saves);
  lstrcatA(pattern, "*.sd");
  WIN32_FIND_DATAA entry;
  HANDLE find = purge ? FindFirstFileA(pattern, &entry) : INVALID_HANDLE_VALUE;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      lstrcpyA(target, saves);
      lstrcatA(target, entry.cFileName);
      DeleteFileA(target);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }

  FloorBox(kCaptionDone, kFormatSuccess, TargetVersion, TargetVersion, MB_OK);
  return 0;
}
