#include "purge/purge.h"

#include <string.h>

#include "common/bytestr.h"
#include "common/installation.h"
#include "platform/platform.h"
#include "sjis/sjis.h"

namespace {

struct Suffixes {
  char text[kFileListMaxSuffixes][kFileListSuffixSize + 1];  // each terminated
  int count;
};

// Copies the suffixes in use, each read only within its 8 bytes.
void TakeSuffixes(const FileListQuery *query, Suffixes *out) {
  int count = query->suffixCount;
  if (count < 0) count = 0;
  if (count > kFileListMaxSuffixes) count = kFileListMaxSuffixes;
  for (int i = 0; i < count; ++i) {
    size_t len = BstrLengthWithin(query->suffixes[i], kFileListSuffixSize);
    memcpy(out->text[i], query->suffixes[i], len);
    out->text[i][len] = '\0';
  }
  out->count = count;
}

bool MatchesSuffix(const char *name, const Suffixes *suffixes) {
  for (int i = 0; i < suffixes->count; ++i)
    if (EndsWithNoCase(name, suffixes->text[i])) return true;
  return false;
}

// Plain unsigned byte order; a prefix sorts first.
int CompareBytes(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  while (*x && *x == *y) ++x, ++y;
  return (int)*x - (int)*y;
}

void ExchangeSort(char **paths, int count) {
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (CompareBytes(paths[i], paths[j]) > 0) {
        char *t = paths[i];
        paths[i] = paths[j];
        paths[j] = t;
      }
}

// Whether a listed name is one name, as the seam takes it: not "." or "..",
// no separator, colon or wildcard. Byte by byte past double-byte
// characters, whose second byte may be 0x5C and is none of these.
bool IsOneName(const char *name) {
  if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (const char *p = name; *p; ++p) {
    if (IsSjisLeadByte((unsigned char)*p) && p[1]) {
      ++p;
      continue;
    }
    if (strchr("\\/:*?", *p)) return false;
  }
  return true;
}

void FreePaths(char **paths, int count) {
  for (int i = 0; i < count; ++i) PlatFree(paths[i]);
  PlatFree(paths);
}

}  // namespace

int ListFiles(FileListQuery *query) {
  int capacity = query->capacity > 0 ? query->capacity : 0;
  if ((size_t)capacity > ((size_t)-1) / sizeof(char *)) return -1;
  // One slot at least, so that an empty request still gets a real array.
  size_t slots = capacity > 0 ? (size_t)capacity : 1;
  char **paths = static_cast<char **>(PlatAlloc(slots * sizeof(char *)));
  if (!paths) return -1;
  for (size_t i = 0; i < slots; ++i) paths[i] = 0;
  query->count = 0;

  Suffixes suffixes;
  TakeSuffixes(query, &suffixes);

  // A folder named by its path is looked up once, here, and listed through
  // its handle like a held one.
  PlatFolder folder = query->folder;
  if (!folder) {
    char baseDir[sizeof query->baseDir];
    BstrCopy(baseDir, sizeof baseDir, query->baseDir);  // terminated within its field
    folder = PlatHoldFolder(baseDir);
  }

  int count = 0;
  bool outOfMemory = false;
  PlatFindData entry;
  PlatFind find = folder ? PlatListFolder(folder, &entry) : PLAT_INVALID_FIND;
  if (find != PLAT_INVALID_FIND) {
    do {
      entry.name[sizeof entry.name - 1] = '\0';
      const char *name = entry.name;
      // A name the system gives only as a look-alike names some other
      // entry, or none.
      if (!entry.exact || !IsOneName(name)) continue;
      if (entry.attributes & PLAT_FILE_ATTRIBUTE_DIRECTORY) continue;
      if (!MatchesSuffix(name, &suffixes)) continue;
      if (count >= capacity) break;
      char *path = static_cast<char *>(PlatAlloc(kFileListPathSize));
      if (!path) {
        outOfMemory = true;
        break;
      }
      BstrCopy(path, kFileListPathSize, name);  // a listed name fits its block
      paths[count++] = path;
    } while (PlatListNext(find, &entry));
    PlatListClose(find);
  }
  if (folder && folder != query->folder) PlatReleaseFolder(folder);

  if (outOfMemory) {
    FreePaths(paths, count);
    return -1;
  }
  if (query->sorted) ExchangeSort(paths, count);
  query->paths = paths;
  query->count = count;
  return 0;
}

void FreeFileList(FileListQuery *query) {
  if (query->paths) FreePaths(query->paths, query->count);
  query->paths = 0;
  query->count = 0;
}

StageOutcome PurgeSaves(PlatFolder saves) {
  FileListQuery query;
  memset(&query, 0, sizeof query);
  BstrCopy(query.suffixes[0], sizeof query.suffixes[0], kSaveSuffix);
  query.suffixCount = 1;
  query.capacity = kSaveListCapacity;
  query.sorted = 0;
  // No folder held, no save there at the lookup: nothing of what stands
  // there now is deleted.
  if (!saves) return kGoOn;
  query.folder = saves;
  // Tested on its low 8 bits, as the lister's contract tells its callers.
  if ((signed char)ListFiles(&query) != 0) return kRunEnds;
  // Through a handle to each save itself, by its name in the folder held: a
  // link goes as itself, never what it leads to, and of a file with another
  // name only this one; failures are passed over.
  for (int i = 0; i < query.count; ++i) PlatRemoveEntry(saves, query.paths[i], PLAT_REMOVE_FILE);
  FreeFileList(&query);
  return kGoOn;
}
