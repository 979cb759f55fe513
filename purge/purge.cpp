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

  // The prefix is baseDir and one more separator; baseDir normally ends in
  // one already, and the file system reads the pair as one.
  char prefix[sizeof query->baseDir + 2];
  size_t baseLen = BstrLengthWithin(query->baseDir, sizeof query->baseDir);
  memcpy(prefix, query->baseDir, baseLen);
  prefix[baseLen] = '\\';
  prefix[baseLen + 1] = '\0';
  char pattern[sizeof prefix + 3];
  BstrJoin(pattern, sizeof pattern, prefix, "*.*");  // sized to fit
  const char *pathPrefix = prefix;
  if (prefix[0] == '.' && (prefix[1] == '/' || prefix[1] == '\\')) pathPrefix += 2;
  size_t pathPrefixLen = strlen(pathPrefix);

  Suffixes suffixes;
  TakeSuffixes(query, &suffixes);

  int count = 0;
  bool outOfMemory = false;
  PlatFindData entry;
  PlatFind find = PlatFindFirstFile(pattern, &entry);
  if (find != PLAT_INVALID_FIND) {
    do {
      entry.name[sizeof entry.name - 1] = '\0';
      const char *name = entry.name;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      if (entry.attributes & PLAT_FILE_ATTRIBUTE_DIRECTORY) continue;
      if (!MatchesSuffix(name, &suffixes)) continue;
      if (count >= capacity) break;
      // A path that does not fit its block is passed over, never cut short:
      // a shortened name could delete some other file.
      if (pathPrefixLen + strlen(name) >= kFileListPathSize) continue;
      char *path = static_cast<char *>(PlatAlloc(kFileListPathSize));
      if (!path) {
        outOfMemory = true;
        break;
      }
      BstrJoin(path, kFileListPathSize, pathPrefix, name);
      SjisLowerAscii(path);
      SjisReplaceByte(path, '/', '\\');
      paths[count++] = path;
    } while (PlatFindNextFile(find, &entry));
    PlatFindClose(find);
  }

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

StageOutcome PurgeSaves(const char *installDir, PlatFolder saves) {
  FileListQuery query;
  memset(&query, 0, sizeof query);
  // The installation lookup refused any InstallDir too long for this; this
  // guard is what stands if that limit ever changes.
  if (BstrJoin(query.baseDir, sizeof query.baseDir, installDir, kSaveFolder) != 0) return kRunEnds;
  BstrCopy(query.suffixes[0], sizeof query.suffixes[0], kSaveSuffix);
  query.suffixCount = 1;
  query.capacity = kSaveListCapacity;
  query.sorted = 0;
  // Tested on its low 8 bits, as the lister's contract tells its callers.
  if ((signed char)ListFiles(&query) != 0) return kRunEnds;
  // Through a handle to each save itself, in the folder held: a link goes
  // as itself, never what it leads to, and of a file with another name
  // only this one; failures are passed over. No folder held, no save
  // there at the lookup: nothing of what stands there now is deleted.
  if (saves)
    for (int i = 0; i < query.count; ++i) PlatRemoveEntry(saves, query.paths[i], PLAT_REMOVE_FILE);
  FreeFileList(&query);
  return kGoOn;
}
