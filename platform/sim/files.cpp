// Files and volumes: paths resolved against the current folder, names
// folded for case, links, handles that keep their file across renames and
// deletes, other openers' sharing, volumes that fill up, and the file calls
// of the seam.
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
    // "C:name" is relative to that drive's current folder: the current
    // folder's own on its drive, a root on any other.
    const bool relative = path.size() == 2 || (path[2] != '\\' && path[2] != '/');
    if (relative && Fold(path.substr(0, 2)) == Fold(g->currentDir.substr(0, 2))) {
      Walk(g->currentDir, 0, &out, &marks);
    } else {
      out = path.substr(0, 2);
      marks.push_back(0);
    }
    Walk(path, 2, &out, &marks);
  } else if (path[0] == '\\' || path[0] == '/') {
    out = g->currentDir.substr(0, 2);
    marks.push_back(0);
    Walk(path, 0, &out, &marks);
  } else {
    Walk(g->currentDir, 0, &out, &marks);
    Walk(path, 0, &out, &marks);
  }
  // A link among the folders above the name leads where it points, as a
  // junction or a symbolic link to a folder does; the name itself is the
  // entry, never followed here.
  for (int hops = 0; hops < 32; ++hops) {
    bool followed = false;
    for (size_t i = 1; i + 1 < marks.size() && !followed; ++i) {
      const size_t end = marks[i + 1] - 1;  // the separator after component i
      auto it = g->files.find(Fold(out.substr(0, end)));
      if (it == g->files.end() || it->second.link.empty()) continue;
      const std::string through = it->second.link + out.substr(end);
      out = through.substr(0, 2);
      marks.assign(1, 0);
      Walk(through, 2, &out, &marks);
      followed = true;
    }
    if (!followed) break;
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

// The longest full path the A calls take: MAX_PATH less its terminator.
const size_t kLongestPath = 259;

// A path a seam call is given, made full: 0, or why it names nothing
// (empty, or too long once made full).
unsigned long Reach(const char *path, std::string *full, size_t *nameStart = 0) {
  if (!Resolve(path, full, nameStart)) return PLAT_ERROR_PATH_NOT_FOUND;
  return full->size() > kLongestPath ? PLAT_ERROR_FILENAME_EXCED_RANGE : 0;
}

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

std::string DriveOf(const std::string &full) { return Fold(full.substr(0, 2)); }

// A volume's serial number, made from its drive letter.
unsigned long SerialOf(const std::string &full) {
  return 0x4D520000u + (unsigned char)Fold(full)[0];
}

Node *Create(const std::string &path, bool folder) {
  std::string full;
  size_t nameStart = 0;
  if (!Resolve(path, &full, &nameStart) || IsDrive(full)) abort();  // a fault in the test itself
  std::string parent = full.substr(0, nameStart - 1);
  if (!IsDrive(parent) && !FolderExists(parent)) Create(parent, true);
  Node &n = g->files[Fold(full)];
  if (n.order == 0) n.order = g->nextOrder++;
  else --n.data->names;  // the name leaves its old file: another name, or a handle, keeps it
  n.data = std::make_shared<Data>();
  n.data->index = g->nextIndex++;
  n.data->volume = SerialOf(full);
  n.link.clear();
  n.deletePending = false;
  n.folder = folder;
  n.data->attributes = folder ? PLAT_FILE_ATTRIBUTE_DIRECTORY : PLAT_FILE_ATTRIBUTE_ARCHIVE;
  n.path = full;
  n.parent = Fold(parent);
  n.name = full.substr(nameStart);
  return &n;
}

bool OpenByUs(const Data *d) {
  for (auto &o : g->opens)
    if (o.second.file.get() == d) return true;
  return false;
}
// Another process, or this one, has the file open at all.
bool Open(const Data &d) { return d.held || OpenByUs(&d); }

// Whether an opener asking for access and granting share may open the file
// beside its other openers: each must grant what the other asks for. An
// open for the attributes alone asks for nothing.
bool SharingAllows(const Data &d, unsigned access, unsigned share) {
  if (access == 0) return true;
  if (d.held && ((access & ~d.heldShare) || !(share & kRead))) return false;  // a holder reads
  for (auto &o : g->opens) {
    // An open for the attributes alone neither asks for sharing nor keeps
    // anyone out (IoCheckShareAccess records none for it).
    if (o.second.file.get() != &d || o.second.access == 0) continue;
    if ((access & ~o.second.share) || (o.second.access & ~share)) return false;
  }
  return true;
}

// Takes a name away; the file goes with its last name and its last handle.
void Erase(std::map<std::string, Node>::iterator it) {
  --it->second.data->names;
  g->files.erase(it);
}

// Names deleted while their file was open go once nobody has it open.
void SweepPending() {
  for (auto it = g->files.begin(); it != g->files.end();) {
    if (it->second.deletePending && !Open(*it->second.data)) {
      auto gone = it++;
      Erase(gone);
    } else {
      ++it;
    }
  }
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

// Another process's rename over path, as Windows would let it: never over
// a folder, a read-only file or a file open anywhere.
bool OthersMayReplace(const std::string &path) {
  Node *n = Find(path);
  return !n || (!n->folder && !(n->data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) &&
                !Open(*n->data) && !n->deletePending);
}

OpenFile *Opened(PlatFile file) {
  auto it = g->opens.find((uintptr_t)file);
  if (it == g->opens.end()) abort();  // a handle never opened, or closed
  return &it->second;
}

// The name an open file stands at now: the one it was opened or renamed by
// if that still leads to it, else any other of its names; none once it has
// lost them all to a program that ignores sharing.
std::map<std::string, Node>::iterator NameOf(const OpenFile &o) {
  auto it = g->files.find(o.key);
  if (it != g->files.end() && it->second.data == o.file) return it;
  for (it = g->files.begin(); it != g->files.end(); ++it)
    if (it->second.data == o.file) return it;
  return g->files.end();
}

// Where an entry of path's last name stands in a held folder, folded: the
// folder's path as it was when held, and that name. "" when path has none.
std::string KeyIn(const OpenFile &folder, const std::string &path) {
  std::string full;
  size_t nameStart = 0;
  if (!Resolve(path, &full, &nameStart) || nameStart == 0) return "";
  return Fold(folder.resolved + "\\" + full.substr(nameStart));
}

OpenFile *HeldFolder(PlatFolder folder) {
  OpenFile *o = Opened((PlatFile)folder);
  if (o->resolved.empty()) abort();  // a file's handle given for a folder's
  return o;
}

// Whether the folded key is the entry at top, or one inside it.
bool IsUnder(const std::string &key, const std::string &top) {
  return key == top || key.compare(0, top.size() + 1, top + "\\") == 0;
}

// Renames the entry at key, and everything under it, to the full path to.
void MoveTree(const std::string &key, const std::string &to) {
  const std::string toKey = Fold(to);
  std::vector<std::pair<std::string, Node>> moved;
  for (auto it = g->files.begin(); it != g->files.end();) {
    if (!IsUnder(it->first, key)) {
      ++it;
      continue;
    }
    moved.emplace_back(toKey + it->first.substr(key.size()), it->second);
    it = g->files.erase(it);
  }
  for (auto &m : moved) {
    Node &n = m.second;
    n.path = to + n.path.substr(key.size());
    size_t nameStart = 0;  // after the last separator, stepping over double-byte characters
    for (size_t i = 0; i < n.path.size(); ++i) {
      if (IsLead((unsigned char)n.path[i])) ++i;
      else if (n.path[i] == '\\') nameStart = i + 1;
    }
    n.parent = Fold(n.path.substr(0, nameStart - 1));
    n.name = n.path.substr(nameStart);
    g->files[m.first] = n;
  }
  for (auto &o : g->opens)
    if (IsUnder(o.second.key, key)) o.second.key = toKey + o.second.key.substr(key.size());
}

void TakeInfo(const Data &d, bool folder, PlatFileInfo *info) {
  info->attributes = d.attributes | (folder ? PLAT_FILE_ATTRIBUTE_DIRECTORY : 0);
  info->volume = d.volume;
  info->indexHigh = (unsigned long)(d.index >> 32);
  info->indexLow = (unsigned long)(d.index & 0xFFFFFFFFu);
  info->links = (unsigned long)d.names;
  info->size = d.content.size();
}

std::string InfoText(int ok, const PlatFileInfo *info) {
  if (!ok) return Success(ok);
  return Number(info->attributes, "0x%02lX") + ", file " + Number(info->indexLow) + ", " +
         Number(info->links) + (info->links == 1 ? " name, " : " names, ") +
         Number((unsigned long)info->size) + " bytes";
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
int Names(const std::string &path) {
  Node *n = Find(path);
  return n ? (int)n->data->names : 0;
}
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
bool HoldFile(const std::string &path, unsigned share, int forCalls) {
  Node *n = Find(path);
  if (!n) abort();
  Data &d = *n->data;
  const bool wasHeld = d.held;  // a new hold takes the place of the last
  d.held = false;
  if (n->deletePending || !SharingAllows(d, kRead, share)) {
    d.held = wasHeld;
    return false;
  }
  d.held = true;
  d.heldShare = share;
  d.holdId = 0;
  if (forCalls >= 0) {
    d.holdId = g->nextHoldId++;
    g->holdCountdowns[d.holdId] = forCalls;
  }
  return true;
}
void LetGo(const std::string &path) {
  Node *n = Find(path);
  if (!n) abort();
  n->data->held = false;
  n->data->holdId = 0;
  SweepPending();
}
bool MayOpenForWriting(const std::string &path) {
  Node *n = Find(path);
  if (!n) abort();
  return !n->deletePending && SharingAllows(*n->data, kWrite, kRead | kWrite | kDelete);
}
bool Replace(const std::string &path, const std::string &content) {
  if (!OthersMayReplace(path)) return false;
  AddFile(path, content);
  return true;
}
void Overwrite(const std::string &path, const std::string &content) {
  Node *n = Find(path);
  if (!n || n->folder) abort();
  n->data->content = content;
}
bool Rename(const std::string &from, const std::string &to) {
  std::string full, target;
  if (!Resolve(from, &full) || !Resolve(to, &target)) abort();
  auto it = g->files.find(Fold(full));
  if (it == g->files.end() || g->files.count(Fold(target))) return false;
  // A rename opens the entry for deletion: every opener of it, or of
  // anything in a folder, must share that.
  const std::string key = it->first;
  for (auto &f : g->files)
    if (IsUnder(f.first, key) &&
        (f.second.deletePending || !SharingAllows(*f.second.data, kDelete, kRead | kWrite | kDelete)))
      return false;
  MoveTree(key, target);
  return true;
}
bool Remove(const std::string &path) {
  std::string full;
  if (!Resolve(path, &full)) abort();
  auto it = g->files.find(Fold(full));
  if (it == g->files.end()) return false;
  Node &n = it->second;
  if (n.deletePending || (n.data->attributes & PLAT_FILE_ATTRIBUTE_READONLY) || (n.folder && HasEntries(it->first)) ||
      !SharingAllows(*n.data, kDelete, kRead | kWrite | kDelete))
    return false;
  if (Open(*n.data)) n.deletePending = true;
  else Erase(it);
  return true;
}
void Move(const std::string &from, const std::string &to) {
  std::string full, target;
  if (!Resolve(from, &full) || !Resolve(to, &target)) abort();
  if (!g->files.count(Fold(full)) || g->files.count(Fold(target))) abort();  // a fault in the test itself
  MoveTree(Fold(full), target);
}
bool ReplaceWithLink(const std::string &path, const std::string &to) {
  if (!OthersMayReplace(path)) return false;
  AddSymbolicLink(path, to);
  return true;
}
bool DeletePending(const std::string &path) {
  Node *n = Find(path);
  return n && n->deletePending;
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

void SetVolumeCapacity(const std::string &drive, size_t capacity) {
  g->volumes[Fold(drive)] = Volume{capacity};
}
size_t UsedSpace(const std::string &drive) { return UsedBytes(Fold(drive)); }
size_t FreeSpace(const std::string &drive) {
  auto v = g->volumes.find(Fold(drive));
  if (v == g->volumes.end()) abort();  // only a volume with a capacity has a figure
  return Room(v->second, UsedBytes(v->first));
}

void CountDownHolds() {
  bool ended = false;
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
    ended = true;
  }
  if (ended) SweepPending();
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
  g->opens.clear();
  SweepPending();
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
    if (const unsigned long error = Reach(path, &full)) {
      Fail(error);
      return PLAT_INVALID_FILE_ATTRIBUTES;
    }
    if (IsDrive(full)) return PLAT_FILE_ATTRIBUTE_DIRECTORY;
    Node *n = Find(path);
    if (!n || n->deletePending) {  // a name being deleted no longer opens
      Fail(n ? (unsigned long)PLAT_ERROR_ACCESS_DENIED : MissingError(full));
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
    if (const unsigned long error = Reach(path, &full)) return Refuse(error);
    Node *n = Find(path);
    if (!n) return Refuse(MissingError(full));
    if (n->folder || n->deletePending) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    *size = n->data->content.size();  // a link's own, as the attributes are
    return 1;
  });
}

unsigned long PlatFullPathLength(const char *path) {
  auto shown = [](unsigned long length) { return length ? Number(length) : Success(0); };
  return Traced(Quoted(path), shown, [&]() -> unsigned long {
    if (Fails(Op::kFullPathLength)) return (unsigned long)Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string full;
    if (!Resolve(path, &full)) return (unsigned long)Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    return IsDrive(full) ? 3 : (unsigned long)full.size();  // a drive's root keeps its separator
  });
}

namespace sim {
namespace {

// Opens an existing file for reading, granting share: what a link at path
// leads to, or the link itself.
PlatFile OpenToRead(const char *path, Op op, bool followLink, unsigned share) {
  auto shown = [](PlatFile file) { return file ? std::string("file") : NoneWithError(); };
  return Traced(Quoted(path), shown, [&]() -> PlatFile {
    if (Fails(op)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string full;
    if (const unsigned long error = Reach(path, &full)) {
      Fail(error);
      return 0;
    }
    Node *named = Find(full);
    Node *n = followLink ? Followed(named) : named;
    if (!n) {
      Fail(named ? (unsigned long)PLAT_ERROR_FILE_NOT_FOUND : MissingError(full));
      return 0;
    }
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
    g->opens[h] = OpenFile{n->data, kRead, share, Fold(n->path), 0, ""};
    return (PlatFile)h;
  });
}

}  // namespace
}  // namespace sim

PlatFile PlatOpenForRead(const char *path) { return OpenToRead(path, Op::kOpenForRead, true, kRead | kWrite); }

// The entry itself, a link as the link, shared for reading alone.
PlatFile PlatOpenForCopy(const char *path) { return OpenToRead(path, Op::kOpenForCopy, false, kRead); }

// A link at path is followed, and the folder it leads to held; below a
// held parent the folder must be the parent's own entry of that name.
PlatFolder PlatHoldFolder(const char *path, PlatFolder parent) {
  auto shown = [](PlatFolder folder) { return folder ? std::string("folder") : NoneWithError(); };
  return Traced(Quoted(path) + (parent ? " in its parent" : ""), shown, [&]() -> PlatFolder {
    if (Fails(Op::kHoldFolder)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string full;
    if (const unsigned long error = Reach(path, &full)) {
      Fail(error);
      return 0;
    }
    std::shared_ptr<Data> data;
    std::string resolved = full;
    if (!IsDrive(full)) {
      Node *named = Find(full);
      Node *n = Followed(named);
      if (!n) {
        Fail(named ? (unsigned long)PLAT_ERROR_FILE_NOT_FOUND : MissingError(full));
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
      data = n->data;
      resolved = n->path;
    } else {
      data = std::make_shared<Data>();  // a root: nothing renames it
      data->attributes = PLAT_FILE_ATTRIBUTE_DIRECTORY;
    }
    if (parent && Fold(resolved) != KeyIn(*HeldFolder(parent), full)) {
      Fail(PLAT_ERROR_STOPPED_ON_SYMLINK);
      return 0;
    }
    uintptr_t h = g->NewHandle();
    g->opens[h] = OpenFile{data, kRead, kRead | kWrite, Fold(resolved), 0, resolved};
    return (PlatFolder)h;
  });
}

void PlatReleaseFolder(PlatFolder folder) {
  Traced("", Nothing, [&] {
    Log("ReleaseFolder");
    HeldFolder(folder);
    g->opens.erase((uintptr_t)folder);
    SweepPending();
    return 0;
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
// file is made, never found.
PlatFile PlatCreateNewFile(const char *path) {
  auto shown = [](PlatFile file) { return file ? std::string("file") : NoneWithError(); };
  return Traced(Quoted(path), shown, [&]() -> PlatFile {
    if (Fails(Op::kCreateNewFile)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string full;
    if (const unsigned long error = Reach(path, &full)) {
      Fail(error);
      return 0;
    }
    if (IsDrive(full) || !FolderExists(ParentOf(full))) {
      Fail(PLAT_ERROR_PATH_NOT_FOUND);
      return 0;
    }
    if (Node *n = Find(full)) {
      Fail(n->deletePending ? PLAT_ERROR_ACCESS_DENIED : PLAT_ERROR_FILE_EXISTS);
      return 0;
    }
    Node *made = Create(full, false);
    uintptr_t h = g->NewHandle();
    g->opens[h] = OpenFile{made->data, kWrite | kDelete, kRead, Fold(full), 0, ""};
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

// The entry itself: a link's own, never its file's.
int PlatGetEntryInfo(const char *path, PlatFileInfo *info) {
  return Traced(Quoted(path), [&](int ok) { return InfoText(ok, info); }, [&] {
    if (Fails(Op::kGetEntryInfo)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string full;
    if (const unsigned long error = Reach(path, &full)) return Refuse(error);
    if (IsDrive(full)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    Node *n = Find(full);
    if (!n) return Refuse(MissingError(full));
    if (n->deletePending) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    TakeInfo(*n->data, n->folder, info);
    return 1;
  });
}

// The file's own entry at the name in the folder as it was held: what a
// handle opened through a link reaches is not there, nor is anything in a
// folder put in the held one's place; a link opened as itself is.
int PlatFileIsAt(PlatFile file, PlatFolder folder, const char *path) {
  return Traced(Quoted(path), Success, [&] {
    if (Fails(Op::kFileIsAt)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    auto n = g->files.find(KeyIn(*HeldFolder(folder), path));
    if (n == g->files.end() || n->second.data != o->file) return Refuse(PLAT_ERROR_STOPPED_ON_SYMLINK);
    return 1;
  });
}

// By the handle, whatever the file's name is now. A handle whose file has
// lost every name to a program that ignored its sharing renames what stands
// at the name it knew, as Wine does (by the Unix path it opened).
int PlatRenameFile(PlatFile file, const char *name, const char *target) {
  return Traced(Quoted(name) + " " + Quoted(target), Success, [&] {
    if (Fails(Op::kRenameFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    if (!(o->access & kDelete)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    auto src = NameOf(*o);
    if (src == g->files.end()) src = g->files.find(o->key);
    if (src == g->files.end()) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
    std::string to;
    size_t nameStart = 0;
    if (const unsigned long error = Reach(target, &to, &nameStart)) return Refuse(error);
    if (IsDrive(to)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    const std::string parent = to.substr(0, nameStart - 1);
    if (!FolderExists(parent)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    if (DriveOf(src->second.path) != DriveOf(to)) return Refuse(PLAT_ERROR_NOT_SAME_DEVICE);
    const std::string key = Fold(to);
    auto dst = g->files.find(key);
    uint64_t order = g->nextOrder++;
    if (dst == src) return 1;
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
    moved.path = to;
    moved.parent = Fold(parent);
    moved.name = to.substr(nameStart);
    moved.order = order;
    g->files[key] = moved;
    o->key = key;
    return 1;
  });
}

int PlatDeleteOpenFile(PlatFile file, const char *name) {
  return Traced(Quoted(name), Success, [&] {
    if (Fails(Op::kDeleteOpenFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    OpenFile *o = Opened(file);
    if (!(o->access & kDelete)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    auto it = NameOf(*o);
    if (it != g->files.end()) it->second.deletePending = true;  // gone with the handle
    return 1;
  });
}

int PlatRemoveEntry(PlatFolder folder, const char *path, unsigned long how) {
  const std::string arguments = Quoted(path) + (how == PLAT_REMOVE_FILE ? " file" : " leftover");
  return Traced(arguments, Success, [&] {
    if (Fails(Op::kRemoveEntry)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
    std::string full;
    if (const unsigned long error = Reach(path, &full)) return Refuse(error);
    if (IsDrive(full)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
    auto it = g->files.find(Fold(full));
    if (it == g->files.end()) {
      const unsigned long error = MissingError(full);
      return error == PLAT_ERROR_FILE_NOT_FOUND ? 1 : Refuse(error);
    }
    Node &n = it->second;
    if (n.deletePending) return Refuse(PLAT_ERROR_ACCESS_DENIED);  // it no longer opens
    const bool atItsName = it->first == KeyIn(*HeldFolder(folder), path);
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
    if (const unsigned long error = Reach(pattern, &full, &nameStart)) {
      Fail(error);
      return PLAT_INVALID_FIND;
    }
    if (nameStart == 0) {  // no name to match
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
