// The file calls of the seam: every file named as a held folder and one
// name in it, looked up in that folder itself wherever it is now, never
// through a path again.
#include <string.h>

#include <algorithm>

#include "platform/sim/files.h"
#include "platform/sim/trace.h"

using namespace sim;

namespace sim {
namespace {

// The longest full path the A calls take: MAX_PATH less its terminator.
const size_t kLongestPath = 259;

// A path a seam call is given, made full: 0, or why it names nothing
// (empty, or too long once made full).
unsigned long Reach(const char *path, std::string *full) {
  if (!Resolve(path, full)) return PLAT_ERROR_PATH_NOT_FOUND;
  return full->size() > kLongestPath ? PLAT_ERROR_FILENAME_EXCED_RANGE : 0;
}

// The folder holding a full path (a drive is its own).
std::string ParentOf(const std::string &full) {
  std::string same;
  size_t nameStart = 0;
  Resolve(full, &same, &nameStart);
  return nameStart ? same.substr(0, nameStart - 1) : same;
}

// The error for a path that names nothing: its folder is there, or not.
unsigned long MissingError(const std::string &full) {
  const std::string parent = ParentOf(full);
  return IsDrive(parent) || IsFolderKey(KeyOf(parent, false)) ? PLAT_ERROR_FILE_NOT_FOUND : PLAT_ERROR_PATH_NOT_FOUND;
}

// One entry's name: not empty, "." or "..", and no separator, colon or
// wildcard (the second byte of a double-byte character is none).
bool IsOneName(const char *name) {
  if (!name || !*name || !strcmp(name, ".") || !strcmp(name, "..")) return false;
  for (const unsigned char *p = (const unsigned char *)name; *p; ++p) {
    if (IsLead(*p) && p[1]) {
      ++p;
      continue;
    }
    if (strchr("\\/:*?", *p)) return false;
  }
  return true;
}

OpenFile *HeldFolder(PlatFolder folder) {
  OpenFile *o = Opened((PlatFile)folder);
  if (!o->folder) abort();  // a file's handle given for a folder's
  return o;
}

// The held folder as it stands now: 0, or why nothing can be named in it.
unsigned long Within(PlatFolder folder, std::string *key, std::string *path) {
  if (!Where(*HeldFolder(folder), key, path)) return PLAT_ERROR_FILE_NOT_FOUND;  // its name is gone
  if (!IsFolderKey(*key)) return PLAT_ERROR_PATH_NOT_FOUND;  // a file held as a folder
  return 0;
}
unsigned long Within(PlatFolder folder, const char *name, std::string *key, std::string *path) {
  HeldFolder(folder);
  if (!IsOneName(name)) return PLAT_ERROR_INVALID_NAME;
  return Within(folder, key, path);
}

// Whether an entry found by name in the held folder stands there as the
// system keeps names: the name a handle keeps is taken when it is opened,
// so the folder must still be at the path it was held at (a folder a
// program ignoring sharing moved away is no longer the one checked), and
// the name must be the entry's own, compared as the folder compares
// names, but for case.
bool KeptAt(PlatFolder folder, const std::string &folderPath, const Node &n, const char *name) {
  return folderPath == g->opens[(uintptr_t)folder].heldAt && Fold(n.name) == Fold(name);
}

// A held folder as the trace names it: by its path when it was held.
std::string Shown(PlatFolder folder) {
  auto it = g->opens.find((uintptr_t)folder);
  return it == g->opens.end() ? "?" : Quoted(it->second.heldAt.c_str());
}
std::string Shown(PlatFolder folder, const char *name) { return Shown(folder) + " " + Quoted(name); }

std::string FileShown(PlatFile file) { return file ? std::string("file") : NoneWithError(); }

std::string InfoText(int ok, const PlatFileInfo *info) {
  if (!ok) return Success(ok);
  return Number(info->attributes, "0x%02lX") + ", file " + Number(info->indexLow) + ", " +
         Number(info->links) + (info->links == 1 ? " name, " : " names, ") +
         Number((unsigned long)info->size) + " bytes";
}

std::string Listed(const PlatFindData &d) { return Quoted(d.name) + (d.exact ? "" : " inexact"); }

PlatFolder Hold(std::shared_ptr<Data> data, const std::string &key, const std::string &root,
                const std::string &heldAt) {
  uintptr_t h = g->NewHandle();
  g->opens[h] = OpenFile{data, kRead, kRead | kWrite, key, 0, true, root, heldAt};
  return (PlatFolder)h;
}

// Opens an existing file in a held folder for reading, granting share:
// what a link at the name leads to, or the link itself.
PlatFile OpenToRead(PlatFolder folder, const char *name, Op op, bool followLink, unsigned share) {
  return Traced(Shown(folder, name), FileShown, [&]() -> PlatFile {
    if (Fails(op)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) {
      Fail(error);
      return 0;
    }
    Slot named = g->files.find(ChildKey(folderKey, name, false));
    Slot it = followLink ? Followed(named) : named;
    if (it == g->files.end()) {
      Fail(PLAT_ERROR_FILE_NOT_FOUND);
      return 0;
    }
    Node *n = &it->second;
    // A folder does not open as a file; nor does a file being deleted.
    if (n->folder || n->data->denyRead || n->deletePending) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    if (!SharingAllows(*n->data, kRead, share)) {
      Fail(PLAT_ERROR_SHARING_VIOLATION);
      return 0;
    }
    uintptr_t h = g->NewHandle();
    g->opens[h] = OpenFile{n->data, kRead, share, it->first, 0, false, "", ""};
    return (PlatFile)h;
  });
}

}  // namespace
}  // namespace sim

unsigned long PlatFullPathLength(const char *path) {
  auto shown = [](unsigned long length) { return length ? Number(length) : Success(0); };
  return Traced(Quoted(path), shown, [&]() -> unsigned long {
    if (Fails(Op::kFullPathLength)) return (unsigned long)Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string full;
    if (!Resolve(path, &full)) return (unsigned long)Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    // A drive's root keeps its separator, and so does a path that ends in
    // one of its own.
    bool separator = false;
    for (const char *p = path; *p; ++p) {
      const bool pair = IsLead((unsigned char)*p) && p[1];
      separator = !pair && (*p == '\\' || *p == '/');
      if (pair) ++p;
    }
    return IsDrive(full) ? 3 : (unsigned long)full.size() + (separator ? 1 : 0);
  });
}

// A link at path is followed, and the folder it leads to held.
PlatFolder PlatHoldFolder(const char *path) {
  auto shown = [](PlatFolder folder) { return folder ? std::string("folder") : NoneWithError(); };
  return Traced(Quoted(path), shown, [&]() -> PlatFolder {
    if (Fails(Op::kHoldFolder)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string full;
    if (const unsigned long error = Reach(path, &full)) {
      Fail(error);
      return 0;
    }
    if (IsDrive(full)) return Hold(RootData(DriveOf(full)), DriveOf(full), full, full);
    Slot named = FindEntry(full);
    Slot it = Followed(named);
    if (it == g->files.end()) {
      Fail(named != g->files.end() ? (unsigned long)PLAT_ERROR_FILE_NOT_FOUND : MissingError(full));
      return 0;
    }
    Node *n = &it->second;
    if (n->deletePending) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    if (!SharingAllows(*n->data, kRead, kRead | kWrite)) {
      Fail(PLAT_ERROR_SHARING_VIOLATION);
      return 0;
    }
    return Hold(n->data, it->first, "", n->path);
  });
}

// The entry itself: a link or junction there is refused, never followed.
PlatFolder PlatHoldFolderIn(PlatFolder folder, const char *name) {
  auto shown = [](PlatFolder held) { return held ? std::string("folder") : NoneWithError(); };
  return Traced(Shown(folder, name), shown, [&]() -> PlatFolder {
    if (Fails(Op::kHoldFolderIn)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) {
      Fail(error);
      return 0;
    }
    Slot it = g->files.find(ChildKey(folderKey, name, false));
    if (it == g->files.end()) {
      Fail(PLAT_ERROR_FILE_NOT_FOUND);
      return 0;
    }
    Node *n = &it->second;
    if (!n->link.empty()) {
      Fail(PLAT_ERROR_STOPPED_ON_SYMLINK);
      return 0;
    }
    if (n->deletePending) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    if (!SharingAllows(*n->data, kRead, kRead | kWrite)) {
      Fail(PLAT_ERROR_SHARING_VIOLATION);
      return 0;
    }
    return Hold(n->data, it->first, "", n->path);
  });
}

void PlatReleaseFolder(PlatFolder folder) {
  Traced(Shown(folder), Nothing, [&] {
    Log("ReleaseFolder");
    HeldFolder(folder);
    g->opens.erase((uintptr_t)folder);
    SweepPending();
    return 0;
  });
}

// The entry itself: a link's own, never its file's.
int PlatGetEntryInfo(PlatFolder folder, const char *name, PlatFileInfo *info) {
  return Traced(Shown(folder, name), [&](int ok) { return InfoText(ok, info); }, [&] {
    if (Fails(Op::kGetEntryInfo)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) return Refuse(error);
    Node *n = NodeAt(ChildKey(folderKey, name, false));
    if (!n) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
    if (n->deletePending) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    TakeInfo(*n->data, n->folder, info);
    return 1;
  });
}

PlatFile PlatOpenForRead(PlatFolder folder, const char *name) {
  return OpenToRead(folder, name, Op::kOpenForRead, true, kRead | kWrite);
}

// The entry itself, a link as the link, shared for reading alone.
PlatFile PlatOpenForCopy(PlatFolder folder, const char *name) {
  return OpenToRead(folder, name, Op::kOpenForCopy, false, kRead);
}

long PlatReadFile(PlatFile file, void *buffer, unsigned long size) {
  auto shown = [](long got) {
    return got < 0 ? "-1, error " + Number(g->lastError) : Number((unsigned long)got);
  };
  return Traced(Number(size), shown, [&]() -> long {
    if (Fails(Op::kReadFile)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return -1;
    }
    OpenFile *o = Opened(file);
    if (!(o->access & kRead)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return -1;
    }
    const std::string &content = o->file->content;
    size_t n = std::min((size_t)size, content.size() - std::min(content.size(), o->position));
    content.copy((char *)buffer, n, o->position);
    o->position += n;
    return (long)n;
  });
}

void PlatCloseFile(PlatFile file) {
  Traced("", Nothing, [&] {
    Log("CloseFile");
    Opened(file);
    g->opens.erase((uintptr_t)file);
    SweepPending();
    return 0;
  });
}

// Whatever stands at the name refuses it, a link to nowhere too: the new
// file is made, never found. Where the folder tells case apart, a name
// that differs in case from an entry's is another name.
PlatFile PlatCreateNewFile(PlatFolder folder, const char *name) {
  return Traced(Shown(folder, name), FileShown, [&]() -> PlatFile {
    if (Fails(Op::kCreateNewFile)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) {
      Fail(error);
      return 0;
    }
    const std::string at = ChildKey(folderKey, name, true);
    if (Node *n = NodeAt(at)) {
      Fail(n->deletePending ? PLAT_ERROR_ACCESS_DENIED : PLAT_ERROR_FILE_EXISTS);
      return 0;
    }
    Node *made = MakeNode(at, folderPath + "\\" + name, name, false);
    uintptr_t h = g->NewHandle();
    g->opens[h] = OpenFile{made->data, kWrite | kDelete, kRead, at, 0, false, "", ""};
    return (PlatFile)h;
  });
}

int PlatWriteFile(PlatFile file, const void *data, unsigned long size) {
  return Traced(Number(size), Success, [&] {
    if (Fails(Op::kWriteFile)) {
      if (g->dying) Die();  // dying in a write that would fail has no effect
      return Refuse(PLAT_ERROR_ACCESS_DENIED);
    }
    OpenFile *o = Opened(file);
    if (!(o->access & kWrite)) {
      if (g->dying) Die();
      return Refuse(PLAT_ERROR_ACCESS_DENIED);
    }
    Data &d = *o->file;
    const std::string bytes((const char *)data, size);
    auto write = [&](size_t count) {
      if (d.content.size() < o->position) d.content.resize(o->position, '\0');
      d.content.replace(o->position, std::min(count, d.content.size() - o->position), bytes, 0, count);
      o->position += count;
      d.unflushed = true;
    };
    // Only what lies beyond the file's end takes room.
    const size_t end = o->position + size;
    const size_t growth = end > d.content.size() ? end - d.content.size() : 0;
    auto volume = g->volumes.find(DriveOf(o->key));
    const bool fits = volume == g->volumes.end() || growth <= Room(volume->second, UsedBytes(volume->first));
    if (g->dying) {
      if (fits) write(size / 2);
      Die();
    }
    if (!fits) return Refuse(PLAT_ERROR_DISK_FULL);
    write(size);
    return 1;
  });
}

int PlatFlushFile(PlatFile file) {
  return Traced("", Success, [&] {
    if (Fails(Op::kFlushFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    if (!(o->access & kWrite)) return Refuse(PLAT_ERROR_ACCESS_DENIED);  // needs GENERIC_WRITE
    if (!g->flushesIgnored) o->file->unflushed = false;
    return 1;
  });
}

int PlatGetFileInfo(PlatFile file, PlatFileInfo *info) {
  return Traced("", [&](int ok) { return InfoText(ok, info); }, [&] {
    if (Fails(Op::kGetFileInfo)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    auto name = NameOf(*o);
    TakeInfo(*o->file, name != g->files.end() && name->second.folder, info);
    return 1;
  });
}

// The file's own entry at the name in the held folder as it stands, by
// that name exactly as the system keeps it: what a handle opened through a
// link reaches is not there, nor is anything in a folder put in the held
// one's place; a link opened as itself is.
int PlatFileIsAt(PlatFile file, PlatFolder folder, const char *name) {
  return Traced(Shown(folder, name), Success, [&] {
    if (Fails(Op::kFileIsAt)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) return Refuse(error);
    auto n = g->files.find(ChildKey(folderKey, name, false));
    if (n == g->files.end() || n->second.data != o->file || !KeptAt(folder, folderPath, n->second, name))
      return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
    return 1;
  });
}

// By the handle, whatever the file's name is now. A handle whose file has
// lost every name to a program that ignored its sharing renames what stands
// at the name it knew, as Wine does (by the Unix path it opened).
int PlatRenameFile(PlatFile file, PlatFolder folder, const char *name) {
  return Traced(Shown(folder, name), Success, [&] {
    if (Fails(Op::kRenameFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    if (!(o->access & kDelete)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) return Refuse(error);
    auto src = NameOf(*o);
    if (src == g->files.end()) src = g->files.find(o->key);
    if (src == g->files.end()) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
    if (DriveOf(src->first) != DriveOf(folderKey)) return Refuse(PLAT_ERROR_NOT_SAME_DEVICE);
    const std::string key = ChildKey(folderKey, name, true);
    auto dst = g->files.find(key);
    uint64_t order = g->nextOrder++;
    if (dst == src) {  // its own name, maybe in another case
      src->second.path = folderPath + "\\" + name;
      src->second.name = name;
      return 1;
    }
    if (dst != g->files.end()) {
      const Node &old = dst->second;
      // Open at all, in whatever share mode, a file is not replaced.
      if (old.folder || (old.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) || Open(*old.data) ||
          old.deletePending)
        return Refuse(PLAT_ERROR_ACCESS_DENIED);
      order = old.order;
      Erase(dst);
    }
    // One step: the file is under its old name or its new one, never neither.
    Node moved = src->second;
    g->files.erase(src);
    moved.path = folderPath + "\\" + name;
    moved.parent = folderKey;
    moved.name = name;
    moved.order = order;
    g->files[key] = moved;
    o->key = key;
    return 1;
  });
}

int PlatDeleteOpenFile(PlatFile file) {
  return Traced("", Success, [&] {
    if (Fails(Op::kDeleteOpenFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    if (!(o->access & kDelete)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    auto it = NameOf(*o);
    if (it != g->files.end()) it->second.deletePending = true;  // gone with the handle
    return 1;
  });
}

int PlatRemoveEntry(PlatFolder folder, const char *name, unsigned long how) {
  const std::string arguments = Shown(folder, name) + (how == PLAT_REMOVE_FILE ? " file" : " leftover");
  return Traced(arguments, Success, [&] {
    if (Fails(Op::kRemoveEntry)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, name, &folderKey, &folderPath)) return Refuse(error);
    auto it = g->files.find(ChildKey(folderKey, name, false));
    if (it == g->files.end()) return 1;  // nothing stands there
    Node &n = it->second;
    if (n.deletePending) return Refuse(PLAT_ERROR_ACCESS_DENIED);  // it no longer opens
    // Judged as PlatFileIsAt judges: the entry's name as the system keeps it.
    const bool atItsName = KeptAt(folder, folderPath, n, name);
    if (how == PLAT_REMOVE_FILE) {
      // As Windows deletes a file: the entry itself, a link as the link and
      // of more names only this one; never a folder, nor a read-only file.
      if (n.folder) return Refuse(PLAT_ERROR_ACCESS_DENIED);
      if (!SharingAllows(*n.data, kDelete, kRead | kWrite | kDelete)) return Refuse(PLAT_ERROR_SHARING_VIOLATION);
      if (!atItsName) return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
      if (n.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    } else {
      if (!n.link.empty() || (!n.folder && n.data->names > 1) || !atItsName)
        return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
      if (n.folder && HasEntries(it->first)) return Refuse(PLAT_ERROR_DIR_NOT_EMPTY);
      if (!SharingAllows(*n.data, kDelete, kRead | kWrite | kDelete))
        return Refuse(PLAT_ERROR_SHARING_VIOLATION);
      n.data->attributes &= ~(unsigned long)PLAT_FILE_ATTRIBUTE_READONLY;  // cleared on the way
    }
    // Still open elsewhere, sharing deletion: the name waits for its last opener.
    if (Open(*n.data)) n.deletePending = true;
    else Erase(it);
    return 1;
  });
}

// The held folder itself as it stands now, "." and ".." first where it is
// no root, then its entries in the order they were made, each with its own
// attributes (a link's, not its file's). A name the code page lacks, or
// one too long for the record, is listed inexact.
PlatFind PlatListFolder(PlatFolder folder, PlatFindData *data) {
  auto shown = [&](PlatFind find) { return find == PLAT_INVALID_FIND ? NoneWithError() : Listed(*data); };
  return Traced(Shown(folder), shown, [&]() -> PlatFind {
    if (Fails(Op::kListFolder)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return PLAT_INVALID_FIND;
    }
    std::string folderKey, folderPath;
    if (const unsigned long error = Within(folder, &folderKey, &folderPath)) {
      Fail(error);
      return PLAT_INVALID_FIND;
    }
    FindState state;
    state.next = 0;
    auto add = [&](const std::string &name, unsigned long attributes, bool exact) {
      PlatFindData d;
      d.attributes = attributes;
      d.exact = exact && name.size() < sizeof d.name;
      size_t len = name.size() < sizeof d.name - 1 ? name.size() : sizeof d.name - 1;
      name.copy(d.name, len);
      d.name[len] = '\0';
      state.entries.push_back(d);
    };
    if (!IsDrive(folderKey)) {  // as on Windows, a folder other than a root lists these
      add(".", PLAT_FILE_ATTRIBUTE_DIRECTORY, true);
      add("..", PLAT_FILE_ATTRIBUTE_DIRECTORY, true);
    }
    std::map<uint64_t, const Node *> byOrder;
    for (auto &f : g->files)
      if (f.second.parent == folderKey)
        byOrder[f.second.order] = &f.second;
    for (auto &e : byOrder) add(e.second->name, e.second->data->attributes, !e.second->foreign);
    if (state.entries.empty()) {
      Fail(PLAT_ERROR_FILE_NOT_FOUND);
      return PLAT_INVALID_FIND;
    }
    *data = state.entries[0];
    state.next = 1;
    uintptr_t h = g->NewHandle();
    g->finds[h] = state;
    return (PlatFind)h;
  });
}

int PlatListNext(PlatFind find, PlatFindData *data) {
  auto shown = [&](int ok) { return ok ? Listed(*data) : Success(ok); };
  return Traced("", shown, [&] {
    if (Fails(Op::kListNext)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    auto it = g->finds.find((uintptr_t)find);
    if (it == g->finds.end()) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    FindState &s = it->second;
    if (s.next >= s.entries.size()) return Refuse(PLAT_ERROR_NO_MORE_FILES);
    *data = s.entries[s.next++];
    return 1;
  });
}

int PlatListClose(PlatFind find) {
  return Traced("", Success, [&] {
    if (Fails(Op::kListClose)) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    if (g->finds.erase((uintptr_t)find) == 0) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    return 1;
  });
}
