// The simulated machine's state and what its parts share. Internal to
// platform/sim: tests include sim.h alone.
#ifndef MIRAST_SIM_MACHINE_H
#define MIRAST_SIM_MACHINE_H

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace sim {

// ---- Files and volumes (nodes.cpp, files.cpp, file_calls.cpp, name_calls.cpp) ----

// Access and sharing, as bits: reading, writing, deletion (and renaming).
enum Access : unsigned { kRead = 1, kWrite = 2, kDelete = 4 };

// A file or folder itself, whatever names it has: what hard links share,
// and what a handle keeps when its names change or go.
struct Data {
  unsigned long attributes = 0;
  std::string content;
  uint64_t index = 0;          // the file index: unique on the machine
  unsigned long volume = 0;    // the serial number of its volume
  bool unflushed = false;      // written since its last flush
  int names = 1;               // hard links: the file's names
  bool held = false;           // another process has it open for reading...
  unsigned heldShare = 0;      // ...granting this sharing
  int holdId = 0;              // the hold a countdown ends, 0 for none
  bool denyRead = false;
  bool caseApart = false;      // a folder whose names are looked up exactly first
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
  bool deletePending = false;  // deleted while its file is open: the name goes with its last opener
  bool foreign = false;  // its real name has a character the code page lacks: no name reaches it
};

struct Volume {
  size_t capacity;
};

// A file this process has open.
struct OpenFile {
  std::shared_ptr<Data> file;  // what was opened, whatever its name is now
  unsigned access;             // Access bits
  unsigned share;              // what it lets other openers do
  std::string key;             // the key it was last known at (a held folder's follows its moves)
  size_t position;
  bool folder;                 // held as a folder
  std::string root;            // a held root: its drive ("C:"), else empty
  std::string heldAt;          // a held folder: its full path when held, for the trace
};

struct FindState {
  std::vector<PlatFindData> entries;
  size_t next;
};

// ---- Registry (registry.cpp) ----

struct Value {
  unsigned long type;
  std::string bytes;
};
struct Key {
  unsigned long deniedAccess = 0;
  std::map<std::string, Value> values;  // folded name
};

// ---- Session objects (session.cpp) ----

struct Object {
  ObjectKind kind;
  int refs;
};

struct Machine {
  // Files and volumes.
  std::string currentDir = "C:\\work";
  // Each entry by its key: the drive folded, then each name in its folder,
  // folded, or as made where that folder tells case apart.
  std::map<std::string, Node> files;
  std::map<std::string, std::shared_ptr<Data>> roots;  // folded drive -> its root folder
  uint64_t nextOrder = 1;
  std::map<std::string, Volume> volumes;  // folded drive ("C:")
  std::map<uintptr_t, FindState> finds;
  std::map<uintptr_t, OpenFile> opens;
  uint64_t nextIndex = 1;
  std::map<int, int> holdCountdowns;  // hold id -> calls until it lets go
  int nextHoldId = 1;

  // Registry.
  std::map<std::string, Key> keys;                // folded path under HKCU
  std::map<uintptr_t, std::string> openKeys;      // handle -> folded key path

  // Session objects: kernel objects, windows, boxes, heap, time.
  std::map<std::string, Object> objects;  // exact name
  std::map<uintptr_t, std::string> mutexHandles;  // handle -> object name
  std::set<std::string> windows;      // folded class names
  std::vector<int> answers;
  size_t nextAnswer = 0;
  int unscripted = 0;
  std::function<void(const Box &)> onBox;
  std::vector<Box> boxes;
  std::map<void *, size_t> allocations;
  size_t liveBytes = 0;
  size_t peakBytes = 0;
  bool noCodePage932 = false;
  unsigned long slept = 0;  // milliseconds
  unsigned long lastError = 0;
  uintptr_t nextHandle = 0x100;

  // Faults and the calls counted.
  int calls[(int)Op::kCount] = {};
  int totalCalls = 0;
  std::map<int, std::map<int, unsigned long>> failOp;  // op -> call numbers that fail, and with what
  unsigned long injected = 0;  // the error the current call's chosen fault gives, 0 for its own
  std::set<int> failTotal;
  int failFrom = 0;        // every failable call from this one on fails
  int killAt = 0;          // 1-based call that kills the process
  bool dying = false;      // the current call is that one
  bool powerCut = false;   // ...and the power goes with it
  bool flushesIgnored = false;
  std::function<void(const char *)> onCall;

  // The trace.
  std::vector<const char *> log;     // names with static storage
  bool tracing = false;              // details kept beside the log...
  std::vector<std::string> details;  // ...one for each of its entries

  uintptr_t NewHandle() {
    uintptr_t h = nextHandle;
    nextHandle += 4;
    return h;
  }
};

extern Machine *g;

// Shift-JIS as the machine reads names: a lead byte opens a double-byte
// character, whose second byte is never a separator or a letter.
bool IsLead(unsigned char c);
// Upper-cases single-byte ASCII letters; names compare equal under it.
std::string Fold(const std::string &s);

// What Windows does when the process is gone: every part lets go of what
// the process held.
void EndProcess();
void EndFilesProcess();     // listings, open files and held folders
void EndRegistryProcess();  // open keys
void EndSessionProcess();   // mutex handles, heap

// ---- Faults (faults.cpp): every seam call starts with one of these ----

// A call that is not failable: logged, and dies before it takes effect.
void Log(const char *what);
// Counts a failable call and says whether the injected faults make it
// fail. A write dies only once it has started (it calls Die itself),
// any other call before its effect.
bool Fails(Op op);
[[noreturn]] void Die();
// The error a failure leaves.
void Fail(unsigned long error);
// A BOOL-returning call that failed with error: 0.
int Refuse(unsigned long error);
// Holds that end after some calls: the other process lets go (nodes.cpp).
void CountDownHolds();
// What a power cut does to the disk (nodes.cpp).
void LoseUnflushedData();

}  // namespace sim

#endif
