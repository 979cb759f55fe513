// The simulated Windows. Written from what the updater relies on of each
// call; it shares no code with the updater, so a fault in the updater's
// Shift-JIS handling cannot hide behind the same fault here.
#include "platform/sim/sim.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>

#include <openssl/evp.h>

#include "platform/platform.h"

namespace sim {
namespace {

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Upper-cases single-byte ASCII letters; both bytes of a double-byte
// character stay as they are. Names compare equal under this fold.
std::string Fold(const std::string &s) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = (unsigned char)out[i];
    if (IsLead(c)) {
      ++i;
      continue;
    }
    if (c >= 'a' && c <= 'z') out[i] = (char)(c - 0x20);
  }
  return out;
}

// A file or folder itself, whatever names it has: what hard links share.
struct Data {
  unsigned long attributes = 0;
  std::string content;
  bool unflushed = false;  // written since its last flush
  int names = 1;           // hard links: the file's names
  bool held = false;       // another process has it open...
  unsigned heldShare = 0;  // ...granting this sharing
  int holdId = 0;          // the hold a countdown ends, 0 for none
  bool denyRead = false;
  int ourReaders = 0;
};

// One name in a folder.
struct Node {
  bool folder = false;
  std::shared_ptr<Data> data = std::make_shared<Data>();
  std::string link;   // a symbolic link: the full path it points to
  std::string path;   // full path as created, for snapshots
  std::string parent; // folded key of the parent folder
  std::string name;   // last component as created
  uint64_t order = 0; // creation order: the enumeration order
};

struct Value {
  unsigned long type;
  std::string bytes;
};
struct Key {
  unsigned long deniedAccess = 0;
  std::map<std::string, Value> values;  // folded name
};

struct Object {
  ObjectKind kind;
  int refs;
};

struct Volume {
  size_t capacity;
  FullDisk mode;
};

struct Reader {
  std::shared_ptr<Data> file;  // what was opened, whatever its name is now
  size_t position;
};

struct FindState {
  std::vector<PlatFindData> entries;
  size_t next;
};

struct Machine {
  std::string currentDir = "C:\\work";
  std::map<std::string, Node> files;  // folded full path
  uint64_t nextOrder = 1;
  std::map<std::string, Key> keys;    // folded path under HKCU
  std::map<std::string, Object> objects;  // exact name
  std::set<std::string> windows;      // folded class names
  std::map<std::string, Volume> volumes;  // folded drive ("C:")
  unsigned long lastError = 0;

  uintptr_t nextHandle = 0x100;
  std::map<uintptr_t, std::string> mutexHandles;  // handle -> object name
  std::map<uintptr_t, FindState> finds;
  std::map<uintptr_t, Reader> readers;
  std::map<uintptr_t, EVP_MD_CTX *> hashes;
  bool noSha256 = false;
  std::set<uintptr_t> openKeys;                   // handle -> key
  std::map<uintptr_t, std::string> keyPaths;
  std::map<void *, size_t> allocations;
  size_t liveBytes = 0;
  size_t peakBytes = 0;

  std::vector<int> answers;
  size_t nextAnswer = 0;
  int unscripted = 0;
  std::function<void(const Box &)> onBox;
  std::vector<Box> boxes;

  int calls[(int)Op::kCount] = {};
  int totalCalls = 0;
  std::map<int, std::set<int>> failOp;  // op -> call numbers that fail
  std::set<int> failTotal;
  int failFrom = 0;                // every failable call from this one on fails
  std::map<int, int> holdCountdowns;  // hold id -> calls until it lets go
  int nextHoldId = 1;
  unsigned long slept = 0;         // milliseconds
  std::vector<const char *> log;  // names with static storage
  bool tracing = false;            // details kept beside the log...
  std::vector<std::string> details;  // ...one for each of its entries
  int killAt = 0;                  // 1-based call that kills the process
  bool dying = false;              // the current call is that one
  bool powerCut = false;           // ...and the power goes with it
  std::function<void(const char *)> onCall;

  uintptr_t NewHandle() {
    uintptr_t h = nextHandle;
    nextHandle += 4;
    return h;
  }
};

Machine *g = new Machine();

const char *const kOpNames[] = {"CreateMutex",   "CloseHandle",   "GetFileAttributes", "CopyFile",
                                "FlushFile",     "MoveFile",      "DeleteFile",        "FindFirstFile",
                                "FindNextFile",  "FindClose",     "RegOpenKey",        "RegQueryValue",
                                "MessageBox",    "FindWindow",    "OpenForRead",       "Alloc",
                                "GetFileSize",   "ReadFile",      "Sha256Begin",       "Sha256Add",
                                "Sha256End",     "SetFileAttributes", "RemoveEntry"};
static_assert(sizeof kOpNames / sizeof kOpNames[0] == (size_t)Op::kCount, "a name for each call");

// Lets go of a mutex handle's object: it goes with its last handle.
void ReleaseObject(const std::string &name) {
  if (name.empty()) return;
  auto obj = g->objects.find(name);
  if (obj != g->objects.end() && --obj->second.refs == 0) g->objects.erase(obj);
}


// What Windows does when the process is gone: its handles are closed, its
// keys and heap released.
void EndProcess() {
  for (auto &h : g->mutexHandles) ReleaseObject(h.second);
  g->mutexHandles.clear();
  g->finds.clear();
  for (auto &r : g->readers) --r.second.file->ourReaders;
  g->readers.clear();
  for (auto &h : g->hashes) EVP_MD_CTX_free(h.second);
  g->hashes.clear();
  g->openKeys.clear();
  g->keyPaths.clear();
  for (auto &a : g->allocations) free(a.first);
  g->allocations.clear();
  g->liveBytes = 0;
}

[[noreturn]] void Die() {
  if (g->powerCut) {
    for (auto &f : g->files) {
      Data &d = *f.second.data;
      if (!d.unflushed) continue;
      d.content.assign(d.content.size(), '\0');
      d.unflushed = false;
    }
  }
  g->dying = false;
  g->powerCut = false;
  g->killAt = 0;
  EndProcess();
  throw Killed();
}

// Holds that end after some calls: the other process lets go.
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

// Every seam call starts here: logged, shown to the hook, and marked as the
// one the process dies in.
void Enter(const char *what) {
  CountDownHolds();
  g->log.push_back(what);
  if (g->tracing) g->details.emplace_back();
  if (g->onCall) {
    std::function<void(const char *)> hook = g->onCall;
    hook(what);
  }
  if (g->killAt != 0 && (int)g->log.size() == g->killAt) g->dying = true;
}

// A call that is not failable: dies before it takes effect.
void Log(const char *what) {
  Enter(what);
  if (g->dying) Die();
}

// Counts the call and says whether the injected faults make it fail. A copy
// dies only once it has started writing, any other call before its effect.
bool Fails(Op op) {
  int n = ++g->calls[(int)op];
  int total = ++g->totalCalls;
  Enter(kOpNames[(int)op]);
  if (g->dying && op != Op::kCopyFile) Die();
  return g->failOp[(int)op].count(n) > 0 || g->failTotal.count(total) > 0 ||
         (g->failFrom != 0 && total >= g->failFrom);
}

void Fail(unsigned long error) { g->lastError = error; }

// A BOOL-returning call that failed with error.
int Refuse(unsigned long error) {
  g->lastError = error;
  return 0;
}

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

}  // namespace

const char *OpName(Op op) { return kOpNames[(int)op]; }

void Reset() {
  EndProcess();  // what the machine's own memory holds for the process
  delete g;
  g = new Machine();
}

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

void AddKey(const std::string &key, unsigned long deniedAccess) {
  g->keys[Fold(key)].deniedAccess = deniedAccess;
}
void SetValue(const std::string &key, const std::string &name, unsigned long type,
              const std::string &bytes) {
  g->keys[Fold(key)].values[Fold(name)] = Value{type, bytes};
}
void SetStringValue(const std::string &key, const std::string &name, const std::string &text) {
  SetValue(key, name, kRegSz, text + std::string(1, '\0'));
}

void HoldObject(const std::string &name, ObjectKind kind) {
  auto it = g->objects.find(name);
  if (it == g->objects.end()) g->objects[name] = Object{kind, 1};
  else ++it->second.refs;
}
bool ObjectExists(const std::string &name) { return g->objects.count(name) > 0; }
void AddWindow(const std::string &className) { g->windows.insert(Fold(className)); }

void ScriptAnswers(const std::vector<int> &answers) {
  g->answers = answers;
  g->nextAnswer = 0;
}
void OnBox(std::function<void(const Box &)> hook) { g->onBox = hook; }
const std::vector<Box> &Boxes() { return g->boxes; }
int UnscriptedBoxes() { return g->unscripted; }

int OpenHandles() {
  return (int)(g->mutexHandles.size() + g->finds.size() + g->readers.size() + g->hashes.size());
}
void RemoveSha256() { g->noSha256 = true; }
int OpenKeys() { return (int)g->openKeys.size(); }
int LiveAllocations() { return (int)g->allocations.size(); }
size_t LiveHeapBytes() { return g->liveBytes; }
size_t PeakHeapBytes() { return g->peakBytes; }
void ResetHeapPeak() { g->peakBytes = g->liveBytes; }

void FailCall(Op op, int nth) { g->failOp[(int)op].insert(nth); }
void FailNthCall(int nth) { g->failTotal.insert(nth); }
void FailFromCall(int nth) { g->failFrom = nth; }
unsigned long SleptMilliseconds() { return g->slept; }
int Calls(Op op) { return g->calls[(int)op]; }
int TotalCalls() { return g->totalCalls; }
std::vector<std::string> CallLog() { return std::vector<std::string>(g->log.begin(), g->log.end()); }
void TraceCalls() { g->tracing = true; }
std::vector<std::string> CallTrace() {
  std::vector<std::string> lines;
  for (size_t i = 0; i < g->log.size(); ++i)
    lines.push_back(std::string(g->log[i]) + (i < g->details.size() ? g->details[i] : ""));
  return lines;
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

void KillAtCall(int nth) {
  g->killAt = nth;
  g->powerCut = false;
}
void CutPowerAtCall(int nth) {
  g->killAt = nth;
  g->powerCut = true;
}
void OnCall(std::function<void(const char *)> hook) { g->onCall = hook; }
void NextRun() {
  EndProcess();  // the last run's process is gone, and its handles with it
  ForgetCalls();
  g->failOp.clear();
  g->failTotal.clear();
  g->failFrom = 0;
  g->slept = 0;
  g->killAt = 0;
  g->dying = false;
  g->powerCut = false;
  g->lastError = 0;
  g->answers.clear();
  g->nextAnswer = 0;
  g->unscripted = 0;
  g->boxes.clear();
}

void ForgetCalls() {
  for (int &n : g->calls) n = 0;
  g->totalCalls = 0;
  g->log.clear();
  g->details.clear();
}

}  // namespace sim

using namespace sim;

// ---- The seam ----
namespace {

void SimRestrictDllSearch(void) { Log("RestrictDllSearch"); }

// A backslash in an object's name separates a namespace from the name, and
// only "Global" and "Local" are there; the second byte of a double-byte
// character is no backslash.
bool NamesAMissingNamespace(const std::string &name) {
  size_t from = 0;
  for (const char *prefix : {"Global\\", "Local\\"})
    if (name.compare(0, strlen(prefix), prefix) == 0) from = strlen(prefix);
  for (size_t i = from; i < name.size(); ++i) {
    if (IsLead((unsigned char)name[i])) {
      ++i;
      continue;
    }
    if (name[i] == '\\') return true;
  }
  return false;
}

PlatHandle SimCreateMutex(const char *name) {
  if (Fails(Op::kCreateMutex)) {
    Fail(PLAT_ERROR_ACCESS_DENIED);
    return 0;
  }
  std::string n = name ? name : "";
  if (NamesAMissingNamespace(n)) {
    Fail(PLAT_ERROR_PATH_NOT_FOUND);
    return 0;
  }
  auto it = g->objects.find(n);
  if (!n.empty() && it != g->objects.end()) {
    if (it->second.kind != ObjectKind::kMutex) {
      Fail(PLAT_ERROR_INVALID_HANDLE);  // the name belongs to another kind of object
      return 0;
    }
    ++it->second.refs;
    g->lastError = PLAT_ERROR_ALREADY_EXISTS;
  } else {
    if (!n.empty()) g->objects[n] = Object{ObjectKind::kMutex, 1};
    g->lastError = PLAT_ERROR_SUCCESS;
  }
  uintptr_t h = g->NewHandle();
  g->mutexHandles[h] = n;
  return (PlatHandle)h;
}

unsigned long SimGetLastError(void) {
  Log("GetLastError");
  return g->lastError;
}

int SimCloseHandle(PlatHandle handle) {
  if (Fails(Op::kCloseHandle)) {
    Fail(PLAT_ERROR_INVALID_HANDLE);
    return 0;
  }
  auto it = g->mutexHandles.find((uintptr_t)handle);
  if (it == g->mutexHandles.end()) {
    Fail(PLAT_ERROR_INVALID_HANDLE);
    return 0;
  }
  ReleaseObject(it->second);
  g->mutexHandles.erase(it);
  return 1;
}

// A symbolic link answers for itself here, as Windows' GetFileAttributesA
// does.
unsigned long SimGetFileAttributes(const char *path) {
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
}

int SimGetFileSize(const char *path, unsigned long long *size) {
  if (Fails(Op::kGetFileSize)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
  std::string full;
  if (!Resolve(path, &full)) return Refuse(PLAT_ERROR_PATH_NOT_FOUND);
  Node *n = Find(path);
  if (!n) return Refuse(MissingError(full));
  if (n->folder) return Refuse(PLAT_ERROR_ACCESS_DENIED);
  *size = n->data->content.size();  // a link's own, as the attributes are
  return 1;
}

int SimCopyFile(const char *source, const char *target, int failIfExists) {
  // Dying in a copy that would fail has no effect; in one that goes ahead,
  // it leaves the target half written.
  auto refuse = [](unsigned long error) {
    if (g->dying) Die();
    return Refuse(error);
  };
  if (Fails(Op::kCopyFile)) return refuse(PLAT_ERROR_ACCESS_DENIED);
  Node *src = Followed(Find(source));
  if (!src || src->folder) return refuse(src ? PLAT_ERROR_ACCESS_DENIED : PLAT_ERROR_FILE_NOT_FOUND);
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
}

int SimSetFileAttributes(const char *path, unsigned long attributes) {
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
  n->data->attributes = (attributes & settable) | (n->folder ? PLAT_FILE_ATTRIBUTE_DIRECTORY : 0);
  return 1;
}

int SimFlushFile(const char *path) {
  if (Fails(Op::kFlushFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
  Node *n = Followed(Find(path));
  if (!n) return Refuse(PLAT_ERROR_FILE_NOT_FOUND);
  // Opened for writing: a folder or a read-only file cannot be.
  if (n->folder || (n->data->attributes & PLAT_FILE_ATTRIBUTE_READONLY))
    return Refuse(PLAT_ERROR_ACCESS_DENIED);
  if (HeldWithout(*n, kShareWrite)) return Refuse(PLAT_ERROR_SHARING_VIOLATION);
  n->data->unflushed = false;
  return 1;
}

// Renames a name, a link's own among them, as Windows does.
int SimMoveFile(const char *existing, const char *target, unsigned long flags) {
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
}

// Deletes a name, a link's own among them, as Windows does.
int SimDeleteFile(const char *path) {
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
}

bool HasEntries(const std::string &folderKey) {
  for (auto &f : g->files)
    if (f.second.parent == folderKey) return true;
  return false;
}

int SimRemoveEntry(const char *path) {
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
}

PlatFind SimFindFirstFile(const char *pattern, PlatFindData *data) {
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
}

int SimFindNextFile(PlatFind find, PlatFindData *data) {
  if (Fails(Op::kFindNextFile)) return Refuse(PLAT_ERROR_ACCESS_DENIED);
  auto it = g->finds.find((uintptr_t)find);
  if (it == g->finds.end()) return Refuse(PLAT_ERROR_INVALID_HANDLE);
  FindState &s = it->second;
  if (s.next >= s.entries.size()) return Refuse(18 /* ERROR_NO_MORE_FILES */);
  *data = s.entries[s.next++];
  return 1;
}

int SimFindClose(PlatFind find) {
  if (Fails(Op::kFindClose)) return Refuse(PLAT_ERROR_INVALID_HANDLE);
  if (g->finds.erase((uintptr_t)find) == 0) return Refuse(PLAT_ERROR_INVALID_HANDLE);
  return 1;
}

long SimRegOpenCurrentUserKey(const char *subKey, unsigned long access, PlatKey *key) {
  *key = 0;
  if (Fails(Op::kRegOpenKey)) return PLAT_ERROR_ACCESS_DENIED;
  auto it = g->keys.find(Fold(subKey));
  if (it == g->keys.end()) return PLAT_ERROR_FILE_NOT_FOUND;
  if (access & it->second.deniedAccess) return PLAT_ERROR_ACCESS_DENIED;
  uintptr_t h = g->NewHandle();
  g->openKeys.insert(h);
  g->keyPaths[h] = it->first;
  *key = (PlatKey)h;
  return PLAT_ERROR_SUCCESS;
}

long SimRegQueryValue(PlatKey key, const char *name, unsigned long *type, unsigned char *data,
                       unsigned long *size) {
  if (Fails(Op::kRegQueryValue)) return PLAT_ERROR_ACCESS_DENIED;
  auto path = g->keyPaths.find((uintptr_t)key);
  if (path == g->keyPaths.end() || !g->openKeys.count((uintptr_t)key)) return PLAT_ERROR_INVALID_HANDLE;
  Key &k = g->keys[path->second];
  auto it = k.values.find(Fold(name));
  if (it == k.values.end()) return PLAT_ERROR_FILE_NOT_FOUND;
  const std::string &bytes = it->second.bytes;
  if (type) *type = it->second.type;
  if (*size < bytes.size()) {
    *size = (unsigned long)bytes.size();
    return PLAT_ERROR_MORE_DATA;
  }
  bytes.copy((char *)data, bytes.size());
  // A string stored without its terminator gets one where there is room,
  // not counted in its size.
  const unsigned long stored = it->second.type;
  if ((stored == kRegSz || stored == kRegExpandSz || stored == kRegMultiSz) && !bytes.empty() &&
      bytes.back() != '\0' && *size > bytes.size())
    data[bytes.size()] = '\0';
  *size = (unsigned long)bytes.size();
  return PLAT_ERROR_SUCCESS;
}

int SimMessageBox(PlatWindow owner, const char *text, const char *caption, unsigned int style) {
  if (Fails(Op::kMessageBox)) return 0;
  Box box{caption ? caption : "", text ? text : "", style, owner};
  g->boxes.push_back(box);
  if (g->onBox) {
    std::function<void(const Box &)> hook = g->onBox;
    hook(box);
  }
  if ((style & 0x0F) == PLAT_MB_YESNO) {
    if (g->nextAnswer < g->answers.size()) return g->answers[g->nextAnswer++];
    ++g->unscripted;
    return PLAT_IDNO;
  }
  return PLAT_IDOK;
}

PlatWindow SimFindWindowByClass(const char *className) {
  if (Fails(Op::kFindWindow)) return 0;
  return g->windows.count(Fold(className)) ? (PlatWindow)(uintptr_t)0x10010 : 0;
}

PlatFile SimOpenForRead(const char *path) {
  if (Fails(Op::kOpenForRead)) return 0;
  Node *n = Followed(Find(path));
  if (!n || n->folder || n->data->denyRead || HeldWithout(*n, kShareRead)) return 0;
  ++n->data->ourReaders;
  uintptr_t h = g->NewHandle();
  g->readers[h] = Reader{n->data, 0};
  return (PlatFile)h;
}

long SimReadFile(PlatFile file, void *buffer, unsigned long size) {
  if (Fails(Op::kReadFile)) {
    Fail(PLAT_ERROR_ACCESS_DENIED);
    return -1;
  }
  auto it = g->readers.find((uintptr_t)file);
  if (it == g->readers.end()) abort();  // reading what was never opened
  const std::string &content = it->second.file->content;
  size_t n = std::min((size_t)size, content.size() - std::min(content.size(), it->second.position));
  content.copy((char *)buffer, n, it->second.position);
  it->second.position += n;
  return (long)n;
}

PlatSha256 SimSha256Begin(void) {
  if (Fails(Op::kSha256Begin)) {
    Fail(PLAT_ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (g->noSha256) {
    Fail(PLAT_ERROR_NOT_SUPPORTED);
    return 0;
  }
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) abort();
  uintptr_t h = g->NewHandle();
  g->hashes[h] = ctx;
  return (PlatSha256)h;
}

int SimSha256Add(PlatSha256 hash, const void *data, unsigned long size) {
  if (Fails(Op::kSha256Add)) return Refuse(PLAT_ERROR_NOT_ENOUGH_MEMORY);
  auto it = g->hashes.find((uintptr_t)hash);
  if (it == g->hashes.end()) abort();  // a hash never begun, or already ended
  if (EVP_DigestUpdate(it->second, data, size) != 1) abort();
  return 1;
}

int SimSha256End(PlatSha256 hash, unsigned char digest[PLAT_SHA256_SIZE]) {
  bool fails = Fails(Op::kSha256End);
  auto it = g->hashes.find((uintptr_t)hash);
  if (it == g->hashes.end()) abort();
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(it->second, digest, &size) != 1 || size != PLAT_SHA256_SIZE) abort();
  EVP_MD_CTX_free(it->second);
  g->hashes.erase(it);  // ended even when it fails
  if (fails) return Refuse(PLAT_ERROR_NOT_ENOUGH_MEMORY);
  return 1;
}

void SimCloseFile(PlatFile file) {
  Log("CloseFile");
  auto it = g->readers.find((uintptr_t)file);
  if (it == g->readers.end()) abort();  // closing what was never opened
  --it->second.file->ourReaders;
  g->readers.erase(it);
}

void SimSleep(unsigned long milliseconds) {
  Log("Sleep");
  g->slept += milliseconds;
}

void *SimAlloc(size_t size) {
  if (Fails(Op::kAlloc)) return 0;
  void *p = malloc(size ? size : 1);
  if (p) {
    g->allocations[p] = size;
    g->liveBytes += size;
    if (g->liveBytes > g->peakBytes) g->peakBytes = g->liveBytes;
  }
  return p;
}

}  // namespace

void PlatFree(void *block) {
  if (!block) return;
  auto it = g->allocations.find(block);
  if (it == g->allocations.end()) abort();  // freeing what the seam never gave
  g->liveBytes -= it->second;
  g->allocations.erase(it);
  free(block);
}

// ---- The seam as the updater sees it: each call, and its line of the trace ----

namespace {

// Text as the trace shows it: quoted, other than printable ASCII escaped.
std::string Quoted(const char *text) {
  if (!text) return "null";
  std::string out = "\"";
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
    if (*p >= 0x20 && *p < 0x7F) {
      out += (char)*p;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", *p);
      out += hex;
    }
  }
  return out + "\"";
}

std::string Number(unsigned long n, const char *format = "%lu") {
  char text[32];
  snprintf(text, sizeof text, format, n);
  return text;
}

// The error the call left.
std::string Error() { return "error " + Number(g->lastError); }

// A BOOL result, with the error a failure left.
std::string Success(int ok) { return ok ? "1" : "0, " + Error(); }

// Fills in the trace line of the call that starts when this is made: its
// place in the log is known before any hook can add calls of its own.
class Line {
 public:
  Line() : at_(g->log.size()) {}
  void Is(const std::string &text) const {
    if (g->tracing && at_ < g->details.size()) g->details[at_] = text;
  }

 private:
  size_t at_;
};

// A call given one path that answers with a BOOL.
int PathCall(int (*call)(const char *), const char *path) {
  Line line;
  int ok = call(path);
  line.Is(" " + Quoted(path) + " -> " + Success(ok));
  return ok;
}

}  // namespace

void PlatRestrictDllSearch(void) { SimRestrictDllSearch(); }

PlatHandle PlatCreateMutex(const char *name) {
  Line line;
  PlatHandle h = SimCreateMutex(name);
  line.Is(" " + Quoted(name) + " -> " + (h ? "handle" : Success(0)));
  return h;
}

unsigned long PlatGetLastError(void) {
  Line line;
  unsigned long error = SimGetLastError();
  line.Is(" -> " + Number(error));
  return error;
}

int PlatCloseHandle(PlatHandle handle) {
  Line line;
  int ok = SimCloseHandle(handle);
  line.Is(" -> " + Success(ok));
  return ok;
}

unsigned long PlatGetFileAttributes(const char *path) {
  Line line;
  unsigned long attributes = SimGetFileAttributes(path);
  line.Is(" " + Quoted(path) + " -> " +
          (attributes == PLAT_INVALID_FILE_ATTRIBUTES ? "none, " + Error()
                                                      : Number(attributes, "0x%02lX")));
  return attributes;
}

int PlatCopyFile(const char *source, const char *target, int failIfExists) {
  Line line;
  int ok = SimCopyFile(source, target, failIfExists);
  line.Is(" " + Quoted(source) + " " + Quoted(target) + (failIfExists ? " if new" : "") + " -> " +
          Success(ok));
  return ok;
}

int PlatFlushFile(const char *path) { return PathCall(SimFlushFile, path); }

int PlatMoveFile(const char *existing, const char *target, unsigned long flags) {
  Line line;
  int ok = SimMoveFile(existing, target, flags);
  line.Is(" " + Quoted(existing) + " " + Quoted(target) + " " + Number(flags, "0x%lX") + " -> " +
          Success(ok));
  return ok;
}

int PlatDeleteFile(const char *path) { return PathCall(SimDeleteFile, path); }

int PlatRemoveEntry(const char *path) { return PathCall(SimRemoveEntry, path); }

int PlatSetFileAttributes(const char *path, unsigned long attributes) {
  Line line;
  int ok = SimSetFileAttributes(path, attributes);
  line.Is(" " + Quoted(path) + " " + Number(attributes, "0x%02lX") + " -> " + Success(ok));
  return ok;
}

PlatFind PlatFindFirstFile(const char *pattern, PlatFindData *data) {
  Line line;
  PlatFind find = SimFindFirstFile(pattern, data);
  line.Is(" " + Quoted(pattern) + " -> " +
          (find == PLAT_INVALID_FIND ? "none, " + Error() : Quoted(data->name)));
  return find;
}

int PlatFindNextFile(PlatFind find, PlatFindData *data) {
  Line line;
  int ok = SimFindNextFile(find, data);
  line.Is(" -> " + (ok ? Quoted(data->name) : Success(ok)));
  return ok;
}

int PlatFindClose(PlatFind find) {
  Line line;
  int ok = SimFindClose(find);
  line.Is(" -> " + Success(ok));
  return ok;
}

long PlatRegOpenCurrentUserKey(const char *subKey, unsigned long access, PlatKey *key) {
  Line line;
  long status = SimRegOpenCurrentUserKey(subKey, access, key);
  line.Is(" " + Quoted(subKey) + " " + Number(access, "0x%lX") + " -> " + Number(status));
  return status;
}

long PlatRegQueryValue(PlatKey key, const char *name, unsigned long *type, unsigned char *data,
                       unsigned long *size) {
  Line line;
  const unsigned long room = *size;
  long status = SimRegQueryValue(key, name, type, data, size);
  std::string text = " " + Quoted(name) + " " + Number(room) + " -> " + Number(status);
  if (status == 0) text += ", type " + Number(type ? *type : 0) + ", " + Number(*size) + " bytes";
  line.Is(text);
  return status;
}

int PlatMessageBox(PlatWindow owner, const char *text, const char *caption, unsigned int style) {
  Line line;
  int answer = SimMessageBox(owner, text, caption, style);
  line.Is(" " + Number(style, "0x%02lX") + " -> " + Number((unsigned long)answer));
  return answer;
}

PlatWindow PlatFindWindowByClass(const char *className) {
  Line line;
  PlatWindow window = SimFindWindowByClass(className);
  line.Is(" " + Quoted(className) + " -> " + (window ? "window" : "none"));
  return window;
}

PlatFile PlatOpenForRead(const char *path) {
  Line line;
  PlatFile file = SimOpenForRead(path);
  line.Is(" " + Quoted(path) + " -> " + (file ? "file" : "none"));
  return file;
}

long PlatReadFile(PlatFile file, void *buffer, unsigned long size) {
  Line line;
  long got = SimReadFile(file, buffer, size);
  line.Is(" " + Number(size) + " -> " +
          (got < 0 ? "-1, " + Error() : Number((unsigned long)got)));
  return got;
}

void PlatCloseFile(PlatFile file) { SimCloseFile(file); }

int PlatGetFileSize(const char *path, unsigned long long *size) {
  Line line;
  int ok = SimGetFileSize(path, size);
  line.Is(" " + Quoted(path) + " -> " + (ok ? Number((unsigned long)*size) : Success(ok)));
  return ok;
}

PlatSha256 PlatSha256Begin(void) {
  Line line;
  PlatSha256 hash = SimSha256Begin();
  line.Is(" -> " + (hash ? std::string("hash") : "none, " + Error()));
  return hash;
}

int PlatSha256Add(PlatSha256 hash, const void *data, unsigned long size) {
  Line line;
  int ok = SimSha256Add(hash, data, size);
  line.Is(" " + Number(size) + " -> " + Success(ok));
  return ok;
}

int PlatSha256End(PlatSha256 hash, unsigned char digest[PLAT_SHA256_SIZE]) {
  Line line;
  int ok = SimSha256End(hash, digest);
  std::string text = " -> " + Success(ok);
  if (ok) {
    text += ", ";
    for (int i = 0; i < 4; ++i) text += Number(digest[i], "%02lx");
    text += "...";
  }
  line.Is(text);
  return ok;
}

void PlatSleep(unsigned long milliseconds) {
  Line line;
  SimSleep(milliseconds);
  line.Is(" " + Number(milliseconds));
}

void *PlatAlloc(size_t size) {
  Line line;
  void *block = SimAlloc(size);
  line.Is(" " + Number((unsigned long)size) + " -> " + (block ? "block" : "none"));
  return block;
}
