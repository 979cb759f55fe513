// Work floor: after the updater's second question, the least any program
// could do for the same result: each package file read once and hashed
// (SHA-256, by CryptoAPI, read as the updater reads), the three files
// replaced whole (copied beside the old one, flushed, then moved over it),
// one delete for each save as the enumeration yields it, and the success box.
//
//   floor_work INSTALL_DIR [hashes|copies|purge]
//
// INSTALL_DIR comes without its trailing separator. "hashes", "copies" or
// "purge" does only that part of the work, to show where the time goes.
#include <stdio.h>
#include <string.h>

#include "bench/floor.h"

#include <wincrypt.h>

static unsigned char block[64 * 1024];

// One pass over the file through the hash; its digest is the result.
static void Hash(const char *path, BYTE digest[32]) {
  HCRYPTPROV provider;
  HCRYPTHASH hash;
  if (!CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return;
  if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
    FILE *file = fopen(path, "rb");
    if (file) {
      size_t got;
      while ((got = fread(block, 1, sizeof block, file)) > 0) CryptHashData(hash, block, (DWORD)got, 0);
      fclose(file);
    }
    DWORD size = 32;
    CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3 || strlen(argv[1]) > MAX_PATH - 32) return 2;
  const bool hashes = argc == 2 || lstrcmpA(argv[2], "hashes") == 0;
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
  BYTE digest[32];
  if (hashes)
    for (const auto &copy : kCopies) Hash(copy[0], digest);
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
