// Save-data purge: a lister of the files of one folder that match a set of
// name suffixes, and the stage that deletes the old saves with it.
#ifndef MIRAST_PURGE_H
#define MIRAST_PURGE_H

#include <stddef.h>

#include "common/constants.h"
#include "common/stage.h"
#include "platform/platform.h"

enum {
  kFileListMaxSuffixes = 16,
  kFileListSuffixSize = 8,
  kFileListPathSize = 262,   // each listed path's heap block
  kSaveListCapacity = 8192
};

// Request record: zero-filled by the caller, inputs set, results filled in
// by ListFiles. Field order and types are part of the record's contract.
typedef struct FileListQuery {
  char baseDir[kPathBufferSize];                               // in: folder to list
  char suffixes[kFileListMaxSuffixes][kFileListSuffixSize];     // in: name suffixes
  signed char suffixCount;                                    // in: entries in use
  int capacity;                                               // in: most paths returned
  unsigned char sorted;                                       // in: non-zero sorts
  char **paths;                                               // out: capacity slots
  int count;                                                  // out: paths listed
} FileListQuery;
static_assert(sizeof FileListQuery::baseDir == 261 && sizeof FileListQuery::suffixes == 16 * 8,
              "the record's field sizes");
static_assert(offsetof(FileListQuery, baseDir) < offsetof(FileListQuery, suffixes) &&
                  offsetof(FileListQuery, suffixes) < offsetof(FileListQuery, suffixCount) &&
                  offsetof(FileListQuery, suffixCount) < offsetof(FileListQuery, capacity) &&
                  offsetof(FileListQuery, capacity) < offsetof(FileListQuery, sorted) &&
                  offsetof(FileListQuery, sorted) < offsetof(FileListQuery, paths) &&
                  offsetof(FileListQuery, paths) < offsetof(FileListQuery, count),
              "the record's field order");

// Lists the regular files directly in baseDir whose names end in one of the
// suffixes (ASCII case ignored), at most capacity of them, as lower-case
// paths with '\\' separators. 0 on success (a missing folder lists nothing);
// -1 when memory runs out, with nothing left allocated and paths untouched.
int ListFiles(FileListQuery *query);
// Releases what a successful ListFiles handed over.
void FreeFileList(FileListQuery *query);

// The purge: deletes every "*.sd" file of InstallDir + "save\\" that stands
// in saves, the save folder held since the lookup (none when there was
// none), passing over those that cannot be deleted. The run ends (with no
// box) if the listing failed.
StageOutcome PurgeSaves(const char *installDir, PlatFolder saves);

#endif
