// Files and volumes: paths resolved against the current folder, names
// folded for case, links, other openers' sharing, volumes that fill up, and
// the file calls of the seam.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/sim/machine.h"
#include "platform/sim/trace.h"

namespace sim {
namespace {

// Appends the components of s (from byte from on) to the full path out;
// marks holds where each component of out begins. Doubled separators and
// "." read as nothing, ".." drops a component but never the drive.
void Walk(const std::string &s, size_t from, std::string *out, std::vector<size_t> *marks) {
  size_t i = from;
  for (;;) {
    size_t begin = i;
    while (i < s.size()) {
      unsigned char c = (unsigned char)s[i];
      if (IsLead(c) && i + 1 < s.size()) {
        i += 2;  // a 0x5C second byte is no separator
        continue;
      }
      if (c == '\\' || c == '/') break;
      ++i;
    }
    size_t len = i - begin;
    bool dot = len == 1 && s[begin] == '.';
    bool dotdot = len == 2 && s[begin] == '.' && s[begin + 1] == '.';
    if (dotdot) {
      if (marks->size() > 1) {
        out->resize(marks->back() - 1);
        marks->pop_back();
      }
    } else if (len > 0 && !dot) {
      if (!out->empty()) *out += '\\';
      marks->push_back(out->size());
      out->append(s, begin, len);
    }
    if (i >= s.size()) return;
    ++i;  // the separator
  }
}

// Resolves a path against the current folder into its full form; false for
// an empty path. nameStart, if given, is where the last component begins.
bool Resolve(const std::string &path, std::string *full, size_t *nameStart = 0) {
  if (path.empty()) return false;
  std::string out;
  std::vector<size_t> marks;
  if (path.size() >= 2 && path[1] == ':') {
    out = path.substr(0, 2);
    marks.push_back(0);
    Walk(path, 2, &out, &marks);
  } else if (path[0] == '\\' || path[0] == '/') {
    out = g->currentDir.substr(0, 2);
    marks.push_back(0);
    Walk(path, 0, &out, &marks);
  } else {
    Walk(g->currentDir, 0, &out, &marks);
    Walk(path, 0, &out, &marks);
  }
  if (nameStart) *nameStart = marks.back();
  *full = out;
  return true;
}

// The folder holding a full path (a drive is its own).
std::string ParentOf(const std::string &full) {
  std::string same;
  size_t nameStart = 0;
  Resolve(full, &same, &nameStart);
  return nameStart ? same.substr(0, nameStart - 1) : same;
}

bool IsDrive(const std::string &full) { return full.size() == 2 && full[1] == ':'; }

Node *Find(const std::string &path) {
  std::string full;
  if (!Resolve(path, &full)) return 0;
  auto it = g->files.find(Fold(full));
  return it == g->files.end() ? 0 : &it->second;
}

bool FolderExists(const std::string &full) {
  if (IsDrive(full)) return true;
  auto it = g->files.find(Fold(full));
  return it != g->files.end() && it->second.folder;
}

Node *Create(const std::string &path, bool folder) {
  std::string full;
  size_t nameStart = 0;
  if (!Resolve(path, &full, &nameStart) || IsDrive(full)) abort();  // a fault in the test itself
  std::string parent = full.substr(0, nameStart - 1);
  if (!IsDrive(parent) && !FolderExists(parent)) Create(parent, true);
  Node &n = g->files[Fold(full)];
  if (n.order == 0) n.order = g->nextOrder++;
  if (n.data->names > 1) --n.data->names;  // a new file under this name: its old one keeps the rest
  n.data = std::make_shared<Data>();
  n.link.clear();
  n.folder = folder;
  n.data->attributes = folder ? PLAT_FILE_ATTRIBUTE_DIRECTORY : PLAT_FILE_ATTRIBUTE_ARCHIVE;
  n.path = full;
  n.parent = Fold(parent);
  n.name = full.substr(nameStart);
  return &n;
}

bool HeldWithout(const Node &n, unsigned share) {
  return n.data->held && !(n.data->heldShare & share);
}
// Another process, or this one, has the file open at all.
bool Open(const Node &n) { return n.data->held || n.data->ourReaders > 0; }

// Takes a name away; the file goes with its last one.
void Erase(std::map<std::string, Node>::iterator it) {
  --it->second.data->names;
  g->files.erase(it);
}

// What a symbolic link leads to, followed to the end; the node itself for
// any other. 0 for a link that points nowhere.
Node *Followed(Node *n) {
  for (int hops = 0; n && !n->link.empty(); ++hops) {
    if (hops > 31) return 0;  // a loop
    auto it = g->files.find(Fold(n->link));
    n = it == g->files.end() ? 0 : &it->second;
  }
  return n;
}

std::string DriveOf(const std::string &full) { return Fold(full.substr(0, 2)); }

size_t UsedBytes(const std::string &drive) {
  size_t used = 0;
  std::set<const Data *> counted;  // a file with two names takes its room once
  for (auto &f : g->files)
    if (f.first.compare(0, drive.size(), drive) == 0 && counted.insert(f.second.data.get()).second)
      used += f.second.data->content.size();
  return used;
}

size_t Room(const Volume &v, size_t used) { return used < v.capacity ? v.capacity - used : 0; }

// The error for a path that names nothing: its folder is there, or not.
unsigned long MissingError(const std::string &full) {
  return FolderExists(ParentOf(full)) ? PLAT_ERROR_FILE_NOT_FOUND : PLAT_ERROR_PATH_NOT_FOUND;
}

bool HasEntries(const std::string &folderKey) {
  for (auto &f : g->files)
    if (f.second.parent == folderKey) return true;
  return false;
}

}  // namespace

void SetCurrentDir(const std::string &dir) {
  std::string full;
  if (!Resolve(dir, &full)) abort();
  g->currentDir = full;
}
void AddFolder(const std::string &path) { Create(path, true); }
void AddFile(const std::string &path, const std::string &content, unsigned long attributes) {
  Node *n = Create(path, false);
  n->data->content = content;
  n->data->attributes = attributes;
}
void AddSymbolicLink(const std::string &path, const std::string &to) {
  std::string full;
  if (!Resolve(to, &full)) abort();
  Node *n = Create(path, false);
  n->link = full;
  n->data->attributes = PLAT_FILE_ATTRIBUTE_ARCHIVE | PLAT_FILE_ATTRIBUTE_REPARSE_POINT;
}
void AddHardLink(const std::string &path, const std::string &existing) {
  Node *old = Find(existing);
  if (!old || old->folder || !old->link.empty()) abort();
  std::shared_ptr<Data> data = old->data;
  Node *n = Create(path, false);
  n->data = data;
  ++data->names;
}
bool Exists(const std::string &path) { return Find(path) != 0; }
bool IsFolder(const std::string &path) {
  Node *n = Find(path);
  return n && n->folder;
}
std::string Content(const std::string &path) {
  Node *n = Find(path);
  return n ? n->data->content : std::string();
}
unsigned long Attributes(const std::string &path) {
  Node *n = Find(path);
  if (!n) abort();
  return n->data->attributes;
}
void SetAttributes(const std::string &path, unsigned long attributes) {
  Node *n = Find(path);
  if (!n) abort();
  n->data->attributes = attributes | (n->folder ? PLAT_FILE_ATTRIBUTE_DIRECTORY : 0);
}
void HoldFile(const std::string &path, unsigned share, int forCalls) {
  Node *n = Find(path);
  if (!n) abort();
  Data &d = *n->data;
  d.held = true;
  d.heldShare = share;
  d.holdId = 0;
  if (forCalls >= 0) {
    d.holdId = g->nextHoldId++;
    g->holdCountdowns[d.holdId] = forCalls;
  }
}
void LetGo(const std::string &path) {
  Node *n = Find(path);
  if (!n) abort();
  n->data->held = false;
  n->data->holdId = 0;
}
void DenyRead(const std::string &path) {
  Node *n = Find(path);
  if (!n) abort();
  n->data->denyRead = true;
}
Snapshot TakeSnapshot() {
  Snapshot s;
  for (auto &f : g->files) {
    const Node &n = f.second;
    s[n.path] = Entry{n.folder, n.data->attributes, n.data->content, n.link};
  }
  return s;
}
std::vector<std::string> List(const std::string &folder) {
  std::string full;
  if (!Resolve(folder, &full)) return {};
  const std::string key = Fold(full);
  std::map<uint64_t, std::string> byOrder;
  for (auto &f : g->files)
    if (f.second.parent == key) byOrder[f.second.order] = f.second.name;
  std::vector<std::string> names;
  for (auto &e : byOrder) names.push_back(e.second);
  return names;
}


void SetVolumeCapacity(const std::string &drive, size_t capacity, FullDisk mode) {
  g->volumes[Fold(drive)] = Volume{capacity, mode};
}
size_t UsedSpace(const std::string &drive) { return UsedBytes(Fold(drive)); }
size_t FreeSpace(const std::string &drive) {
  auto v = g->volumes.find(Fold(drive));
  if (v == g->volumes.end()) abort();  // only a volume with a capacity has a figure
  return Room(v->second, UsedBytes(v->first));
}

void CountDownHolds() {
  for (auto it = g->holdCountdowns.begin(); it != g->holdCountdowns.end();) {
    if (--it->second > 0) {
      ++it;
      continue;
    }
    for (auto &f : g->files) {
      Data &d = *f.second.data;
      if (d.holdId == it->first) d.held = false, d.holdId = 0;
    }
    it = g->holdCountdowns.erase(it);
  }
}

void LoseUnflushedData() {
  for (auto &f : g->files) {
    Data &d = *f.second.data;
    if (!d.unflushed) continue;
    d.content.assign(d.content.size(), '\0');
    d.unflushed = false;
  }
}

void EndFilesProcess() {
  g->finds.clear();
  for (auto &r : g->readers) --r.second.file->ourReaders;
  g->readers.clear();
}

}  // namespace sim

using namespace sim;

// ---- The file calls of the seam ----

// A symbolic link answers for itself here, as Windows' GetFileAttributesA
// does.
unsigned long PlatGetFileAttributes(const char *path) {
  auto shown = [](unsigned long attributes) {
    return attributes == PLAT_INVALID_FILE_ATTRIBUTES ? NoneWithError()
                                                      : Number(attributes, "0x%02lX");
  };
  return Traced(Quoted(path), shown, [&]() -> unsigned long {
    if (Fails(Op::kGetFileAttributes)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return PLAT_INVALID_FILE_ATTRIBUTES;
    }
    std::string full;
    if (!Resolve(path, &full)) {
      Fail(PLAT_ERROR_PATH_NOT_FOUND);
      return PLAT_INVALID_FILE_ATTRIBUTES;
    }
    if (IsDrive(full)) return PLAT_FILE_ATTRIBUTE_DIRECTORY;
    Node *n = Find(path);
    if (!n) {
      Fail(MissingError(full));
      return PLAT_INVALID_FILE_ATTRIBUTES;
    }
    return n->data->attributes;
  });
}

int PlatGetFileSize(const char *path, unsigned long long *size) {
  auto shown = [&](int ok) { return ok ? Number((unsigned long)*size) : Success(ok); };
  return Traced(Quoted(path), shown, [&] {
    if (Fails(Op::kGetFileSize)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string full;
    if (!Resolve(path, &full)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    Node *n = Find(path);
    if (!n) return Refuse(MissingError(full));
    if (n->folder) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    *size = n->data->content.size();  // a link's own, as the attributes are
    return 1;
  });
}

int PlatCopyFile(const char *source, const char *target, int failIfExists) {
  const std::string arguments =
      Quoted(source) + " " + Quoted(target) + (failIfExists ? " if new" : "");
  return Traced(arguments, Success, [&] {
    // Dying in a copy that would fail has no effect; in one that goes
    // ahead, it leaves the target half written.
    auto refuse = [](unsigned long error) {
      if (g->dying) Die();
      return Refuse(error);
    };
    if (Fails(Op::kCopyFile)) return refuse(PLAT_ERROR_ACCESS_DENIED);
    Node *src = Followed(Find(source));
    if (!src || src->folder)
      return refuse(src ? PLAT_ERROR_ACCESS_DENIED : PLAT_ERROR_FILE_NOT_FOUND);
    if (src->data->denyRead) return refuse(PLAT_ERROR_ACCESS_DENIED);
    if (HeldWithout(*src, kShareRead)) return refuse(PLAT_ERROR_SHARING_VIOLATION);
    std::string full;
    if (!Resolve(target, &full) || IsDrive(full)) return refuse(PLAT_ERROR_PATH_NOT_FOUND);
    if (!FolderExists(ParentOf(full))) return refuse(PLAT_ERROR_PATH_NOT_FOUND);
    Node *dst = Find(target);
    // Any entry refuses a copy that must be new, a link even where it leads
    // nowhere; otherwise the copy writes what a link leads to.
    if (dst && failIfExists) return refuse(PLAT_ERROR_FILE_EXISTS);
    if (dst && !dst->link.empty()) {
      full = dst->link;
      dst = Followed(dst);
      if (!dst && !FolderExists(ParentOf(full))) return refuse(PLAT_ERROR_PATH_NOT_FOUND);
    }
    if (dst) {
      if (dst->folder ||
          (dst->data->attributes & (PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN)))
        return refuse(PLAT_ERROR_ACCESS_DENIED);
      if (HeldWithout(*dst, kShareWrite) || dst->data->ourReaders > 0)
        return refuse(PLAT_ERROR_SHARING_VIOLATION);
    }
    const std::string content = src->data->content;
    const unsigned long attributes = src->data->attributes | PLAT_FILE_ATTRIBUTE_ARCHIVE;
    // The target is emptied first, so its old bytes count as free room.
    size_t room = content.size();
    auto volume = g->volumes.find(DriveOf(full));
    if (volume != g->volumes.end())
      room = Room(volume->second, UsedBytes(volume->first) - (dst ? dst->data->content.size() : 0));
    Node *made = dst ? dst : Create(full, false);
    Data &data = *made->data;  // shared with the file's other names
    data.attributes = attributes;  // a copy carries the source's attributes, from the start
    data.unflushed = true;
    if (g->dying) {
      data.content = content.substr(0, std::min(room, content.size() / 2));
      Die();
    }
    if (content.size() > room) {
      if (volume->second.mode == FullDisk::kRemoved) Erase(g->files.find(Fold(full)));
      else data.content = content.substr(0, room);
      return Refuse(PLAT_ERROR_DISK_FULL);
    }
    data.content = content;
    return 1;
  });
}

int PlatSetFileAttributes(const char *path, unsigned long attributes) {
  return Traced(Quoted(path) + " " + Number(attributes, "0x%02lX"), Success, [&] {
    if (Fails(Op::kSetFileAttributes)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string full;
    if (!Resolve(path, &full)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    Node *n = Find(path);
    if (!n) return Refuse(MissingError(full));
    n = Followed(n);
    if (!n) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
    // Attribute access takes no part in sharing: no holder stands in its way.
    const unsigned long settable = PLAT_FILE_ATTRIBUTE_READONLY | PLAT_FILE_ATTRIBUTE_HIDDEN |
                                   PLAT_FILE_ATTRIBUTE_SYSTEM | PLAT_FILE_ATTRIBUTE_ARCHIVE;
    n->data->attributes =
        (attributes & settable) | (n->folder ? PLAT_FILE_ATTRIBUTE_DIRECTORY : 0);
    return 1;
  });
}

int PlatFlushFile(const char *path) {
  return Traced(Quoted(path), Success, [&] {
    if (Fails(Op::kFlushFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    Node *n = Followed(Find(path));
    if (!n) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
    // Opened for writing: a folder or a read-only file cannot be.
    if (n->folder || (n->data->attributes & PLAT_FILE_ATTRIBUTE_READONLY))
      return Refuse(PLAT_ERROR_ACCESS_DENIED);
    if (HeldWithout(*n, kShareWrite)) return Refuse(PLAT_ERROR_SHARING_VIOLATION);
    if (!g->flushesIgnored) n->data->unflushed = false;
    return 1;
  });
}

// Renames a name, a link's own among them, as Windows does.
int PlatMoveFile(const char *existing, const char *target, unsigned long flags) {
  const std::string arguments = Quoted(existing) + " " + Quoted(target) + " " + Number(flags, "0x%lX");
  return Traced(arguments, Success, [&] {
    if (Fails(Op::kMoveFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string from, to;
    size_t nameStart = 0;
    if (!Resolve(existing, &from)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    if (!Resolve(target, &to, &nameStart) || IsDrive(to)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    auto src = g->files.find(Fold(from));
    if (src == g->files.end()) return Refuse(MissingError(from));
    if (src->second.folder) return Refuse(PLAT_ERROR_ACCESS_DENIED);  // only files are moved here
    if (HeldWithout(src->second, kShareDelete) || src->second.data->ourReaders > 0)
      return Refuse(PLAT_ERROR_SHARING_VIOLATION);
    if (DriveOf(from) != DriveOf(to)) return Refuse(PLAT_ERROR_NOT_SAME_DEVICE);
    const std::string parent = to.substr(0, nameStart - 1);
    if (!FolderExists(parent)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    const std::string key = Fold(to);
    auto dst = g->files.find(key);
    uint64_t order = g->nextOrder++;
    if (dst != g->files.end() && dst != src) {
      if (!(flags & PLAT_MOVEFILE_REPLACE_EXISTING)) return Refuse(PLAT_ERROR_ALREADY_EXISTS);
      const Node &old = dst->second;
      // Open at all, in whatever share mode, the target cannot be replaced.
      if (old.folder || (old.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) || Open(old))
        return Refuse(PLAT_ERROR_ACCESS_DENIED);
      order = old.order;
      Erase(dst);
    }
    // One step: the file is under its old name or its new one, never neither.
    Node moved = src->second;
    g->files.erase(src);
    moved.path = to;
    moved.parent = Fold(parent);
    moved.name = to.substr(nameStart);
    moved.order = order;
    g->files[key] = moved;
    return 1;
  });
}

// Deletes a name, a link's own among them, as Windows does.
int PlatDeleteFile(const char *path) {
  return Traced(Quoted(path), Success, [&] {
    if (Fails(Op::kDeleteFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string full;
    if (!Resolve(path, &full)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    auto it = g->files.find(Fold(full));
    if (it == g->files.end()) return Refuse(MissingError(full));
    const Node &n = it->second;
    if (n.folder || (n.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY))
      return Refuse(PLAT_ERROR_ACCESS_DENIED);
    if (HeldWithout(n, kShareDelete) || n.data->ourReaders > 0)
      return Refuse(PLAT_ERROR_SHARING_VIOLATION);
    Erase(it);
    return 1;
  });
}

int PlatRemoveEntry(const char *path) {
  return Traced(Quoted(path), Success, [&] {
    if (Fails(Op::kRemoveEntry)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string full;
    if (!Resolve(path, &full) || IsDrive(full)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    auto it = g->files.find(Fold(full));
    if (it == g->files.end()) {
      const unsigned long error = MissingError(full);
      return error == PLAT_ERROR_FILE_NOT_FOUND ? 1 : Refuse(error);
    }
    const Node &n = it->second;
    if (!n.link.empty() || n.data->names > 1) return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
    if (n.folder && HasEntries(it->first)) return Refuse(PLAT_ERROR_DIR_NOT_EMPTY);
    if (HeldWithout(n, kShareDelete) || n.data->ourReaders > 0)
      return Refuse(PLAT_ERROR_SHARING_VIOLATION);
    Erase(it);  // read-only or not: the attribute is cleared on the way
    return 1;
  });
}

PlatFind PlatFindFirstFile(const char *pattern, PlatFindData *data) {
  auto shown = [&](PlatFind find) {
    return find == PLAT_INVALID_FIND ? NoneWithError() : Quoted(data->name);
  };
  return Traced(Quoted(pattern), shown, [&]() -> PlatFind {
    if (Fails(Op::kFindFirstFile)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return PLAT_INVALID_FIND;
    }
    std::string full;
    size_t nameStart = 0;
    if (!Resolve(pattern, &full, &nameStart) || nameStart == 0) {  // no name to match
      Fail(PLAT_ERROR_PATH_NOT_FOUND);
      return PLAT_INVALID_FIND;
    }
    std::string folder = full.substr(0, nameStart - 1);
    std::string wanted = full.substr(nameStart);
    if (!FolderExists(folder)) {
      Fail(PLAT_ERROR_PATH_NOT_FOUND);
      return PLAT_INVALID_FIND;
    }
    bool all = wanted == "*" || wanted == "*.*";
    FindState state;
    state.next = 0;
    auto add = [&](const std::string &name, unsigned long attributes) {
      PlatFindData d;
      d.attributes = attributes;
      size_t len = name.size() < sizeof d.name - 1 ? name.size() : sizeof d.name - 1;
      name.copy(d.name, len);
      d.name[len] = '\0';
      state.entries.push_back(d);
    };
    if (all && !IsDrive(folder)) {  // as on Windows, a folder other than a root lists these
      add(".", PLAT_FILE_ATTRIBUTE_DIRECTORY);
      add("..", PLAT_FILE_ATTRIBUTE_DIRECTORY);
    }
    const std::string folderKey = Fold(folder), wantedKey = Fold(wanted);
    std::map<uint64_t, const Node *> byOrder;
    for (auto &f : g->files)
      if (f.second.parent == folderKey && (all || Fold(f.second.name) == wantedKey))
        byOrder[f.second.order] = &f.second;
    for (auto &e : byOrder) add(e.second->name, e.second->data->attributes);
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

int PlatFindNextFile(PlatFind find, PlatFindData *data) {
  auto shown = [&](int ok) { return ok ? Quoted(data->name) : Success(ok); };
  return Traced("", shown, [&] {
    if (Fails(Op::kFindNextFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    auto it = g->finds.find((uintptr_t)find);
    if (it == g->finds.end()) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    FindState &s = it->second;
    if (s.next >= s.entries.size()) return Refuse(PLAT_ERROR_NO_MORE_FILES);
    *data = s.entries[s.next++];
    return 1;
  });
}

int PlatFindClose(PlatFind find) {
  return Traced("", Success, [&] {
    if (Fails(Op::kFindClose)) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    if (g->finds.erase((uintptr_t)find) == 0) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    return 1;
  });
}

PlatFile PlatOpenForRead(const char *path) {
  auto shown = [](PlatFile file) { return std::string(file ? "file" : "none"); };
  return Traced(Quoted(path), shown, [&]() -> PlatFile {
    if (Fails(Op::kOpenForRead)) return 0;
    Node *n = Followed(Find(path));
    if (!n || n->folder || n->data->denyRead || HeldWithout(*n, kShareRead)) return 0;
    ++n->data->ourReaders;
    uintptr_t h = g->NewHandle();
    g->readers[h] = Reader{n->data, 0};
    return (PlatFile)h;
  });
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
    auto it = g->readers.find((uintptr_t)file);
    if (it == g->readers.end()) abort();  // reading what was never opened
    const std::string &content = it->second.file->content;
    const size_t position = it->second.position;
    size_t n = std::min((size_t)size, content.size() - std::min(content.size(), position));
    content.copy((char *)buffer, n, position);
    it->second.position += n;
    return (long)n;
  });
}

void PlatCloseFile(PlatFile file) {
  Traced("", Nothing, [&] {
    Log("CloseFile");
    auto it = g->readers.find((uintptr_t)file);
    if (it == g->readers.end()) abort();  // closing what was never opened
    --it->second.file->ourReaders;
    g->readers.erase(it);
    return 0;
  });
}
