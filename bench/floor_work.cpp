// Work floor: after the updater's second question, the least any program
// could do for the same result, through handles as the updater does: each
// package file read once in blocks, each block hashed (SHA-256, by
// CryptoAPI) and written through the handle of a new file beside its
// target (made with CREATE_NEW, whatever stood at the name deleted first),
// flushed; then each renamed over its target through that handle; then
// each save, as one enumeration yields it, opened as itself, known to be
// itself (no link, one name, not read-only, its resolved path in its
// folder, that folder resolved once), and deleted through its handle; and
// the success box.
//
//   floor_work INSTALL_DIR [as-spelled] [landed] [hashes|copies|purge]
//
// INSTALL_DIR comes without its trailing separator. The saves are named by
// lower-cased paths, as the updater's listing hands them over, unless
// "as-spelled" is given. "landed" does the work as the updater did before
// it went through handles: each file copied by name (CopyFileA, a new
// file), its attributes cleared and flushed, then each staged copy read
// again for its hash, moved over its target by name, and the saves deleted
// by name. "hashes", "copies" or "purge" does only that part of the work,
// to show where the time goes; "hashes" alone reads the package files.
#include <stdio.h>
#include <string.h>

#include "bench/floor.h"
#include "common/package_files.h"

#include <wincrypt.h>

static unsigned char block[64 * 1024];

struct Hash {
  HCRYPTPROV provider;
  HCRYPTHASH hash;
  bool Begin() {
    if (!CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return false;
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) return true;
    CryptReleaseContext(provider, 0);
    return false;
  }
  void End(BYTE digest[32]) {
    DWORD size = 32;
    CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
  }
};

// One pass over a file by name through the hash: the landed check.
static void HashByName(const char *path, BYTE digest[32]) {
  Hash h;
  if (!h.Begin()) return;
  FILE *file = fopen(path, "rb");
  if (file) {
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) CryptHashData(h.hash, block, (DWORD)got, 0);
    fclose(file);
  }
  h.End(digest);
}

// The package file read once into a new file, each block hashed on the way.
static HANDLE Stage(const char *source, const char *temporary, bool hash, BYTE digest[32]) {
  DeleteFileA(temporary);
  HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (in == INVALID_HANDLE_VALUE) return in;
  HANDLE out = CreateFileA(temporary, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ, NULL,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  Hash h;
  const bool hashing = hash && out != INVALID_HANDLE_VALUE && h.Begin();
  DWORD got = 0, put = 0;
  while (out != INVALID_HANDLE_VALUE && ReadFile(in, block, sizeof block, &got, NULL) && got) {
    if (hashing) CryptHashData(h.hash, block, got, 0);
    WriteFile(out, block, got, &put, NULL);
  }
  if (hashing) h.End(digest);
  if (out != INVALID_HANDLE_VALUE) FlushFileBuffers(out);
  CloseHandle(in);
  return out;
}

static void Rename(HANDLE file, const char *target) {
  struct {
    FILE_RENAME_INFO info;
    WCHAR room[MAX_PATH];
  } rename;
  memset(&rename, 0, sizeof rename);
  rename.info.ReplaceIfExists = TRUE;
  char full[MAX_PATH];
  GetFullPathNameA(target, MAX_PATH, full, NULL);
  const int chars = MultiByteToWideChar(CP_ACP, 0, full, -1, rename.info.FileName, MAX_PATH + 1);
  rename.info.FileNameLength = (DWORD)(chars - 1) * sizeof(WCHAR);
  SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof rename);
}

// A save deleted through a handle to itself, once it is known to be itself.
static void DeleteAsItself(const char *path, const char *folderFinal) {
  HANDLE entry = CreateFileA(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (entry == INVALID_HANDLE_VALUE) return;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  char final[1024];
  const char *name = strrchr(path, '\\') + 1;
  const DWORD got = GetFinalPathNameByHandleA(entry, final, sizeof final, 0);
  if (GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) &&
      GetFileInformationByHandleEx(entry, FileStandardInfo, &standard, sizeof standard) &&
      !(basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) &&
      standard.NumberOfLinks == 1 && got && got < sizeof final &&
      CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, folderFinal, (int)strlen(folderFinal), final,
                     (int)(got - strlen(name))) == CSTR_EQUAL) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(entry);
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 5 || strlen(argv[1]) > MAX_PATH - 32) return 2;
  bool asSpelled = false, landed = false;
  const char *part = 0;
  for (int i = 2; i < argc; ++i) {
    if (lstrcmpA(argv[i], "as-spelled") == 0) asSpelled = true;
    else if (lstrcmpA(argv[i], "landed") == 0) landed = true;
    else part = argv[i];
  }
  const bool hashes = !part || lstrcmpA(part, "hashes") == 0;
  const bool copies = !part || lstrcmpA(part, "copies") == 0;
  const bool purge = !part || lstrcmpA(part, "purge") == 0;
  char dir[MAX_PATH];
  lstrcpyA(dir, argv[1]);
  lstrcatA(dir, "\\");
  if (FloorBox(kFormatConfirmCaption, kFormatConfirmSecond, TargetVersion, 0,
               MB_YESNO | MB_ICONINFORMATION) != IDYES)
    return 0;

  // The updater's own list, its temporaries' names among it.
#define FLOOR_FILE(name, temporary) {kPackageFolder "\\" name, name, temporary},
  static const char *const kFiles[][3] = {PACKAGE_FILES(FLOOR_FILE)};
#undef FLOOR_FILE
  const int count = sizeof kFiles / sizeof kFiles[0];
  char target[MAX_PATH], temporary[MAX_PATH];
  BYTE digest[32];
  if (landed) {
    if (copies) {
      for (const auto &file : kFiles) {
        lstrcpyA(temporary, dir);
        lstrcatA(temporary, file[2]);
        DeleteFileA(temporary);
        if (!CopyFileA(file[0], temporary, TRUE)) continue;
        SetFileAttributesA(temporary, FILE_ATTRIBUTE_ARCHIVE);
        HANDLE h = CreateFileA(temporary, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE) {
          FlushFileBuffers(h);
          CloseHandle(h);
        }
      }
    }
    if (hashes) {
      for (const auto &file : kFiles) {
        lstrcpyA(temporary, dir);
        lstrcatA(temporary, file[2]);
        HashByName(copies ? temporary : file[0], digest);
      }
    }
    if (copies) {
      for (const auto &file : kFiles) {
        lstrcpyA(target, dir);
        lstrcatA(target, file[1]);
        lstrcpyA(temporary, dir);
        lstrcatA(temporary, file[2]);
        MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      }
    }
  } else if (copies) {
    HANDLE staged[count];
    for (int i = 0; i < count; ++i) {
      lstrcpyA(temporary, dir);
      lstrcatA(temporary, kFiles[i][2]);
      staged[i] = Stage(kFiles[i][0], temporary, hashes, digest);
    }
    for (int i = 0; i < count; ++i) {
      if (staged[i] == INVALID_HANDLE_VALUE) continue;
      lstrcpyA(target, dir);
      lstrcatA(target, kFiles[i][1]);
      Rename(staged[i], target);
      CloseHandle(staged[i]);
    }
  } else if (hashes) {
    for (const auto &file : kFiles) HashByName(file[0], digest);
  }

  char saves[MAX_PATH], pattern[MAX_PATH], folderFinal[1024] = "";
  lstrcpyA(saves, dir);
  lstrcatA(saves, "save\\");
  lstrcpyA(pattern, saves);
  lstrcatA(pattern, "*.sd");
  if (!asSpelled) CharLowerA(saves);  // the listing's paths
  if (purge && !landed) {
    HANDLE folder = CreateFileA(saves, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder != INVALID_HANDLE_VALUE) {
      const DWORD got = GetFinalPathNameByHandleA(folder, folderFinal, sizeof folderFinal - 1, 0);
      if (got && folderFinal[got - 1] != '\\') lstrcatA(folderFinal, "\\");
      CloseHandle(folder);
    }
  }
  WIN32_FIND_DATAA entry;
  HANDLE find = purge ? FindFirstFileA(pattern, &entry) : INVALID_HANDLE_VALUE;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      lstrcpyA(target, saves);
      lstrcatA(target, entry.cFileName);
      if (!asSpelled) CharLowerA(target);
      if (landed) DeleteFileA(target);
      else DeleteAsItself(target, folderFinal);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }

  FloorBox(kCaptionDone, kFormatSuccess, TargetVersion, TargetVersion, MB_OK);
  return 0;
}
