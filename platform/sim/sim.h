// A simulated Windows behind the platform seam, for native tests.
//
// One machine per test: Reset() empties it. It models only what the updater
// relies on: a current folder and files with attributes whose names compare
// ignoring case (or exactly first, in a folder that tells case apart),
// names the code page lacks, symbolic and hard links, file indexes, folders
// held as themselves wherever they are moved, handles that keep their file
// across renames and deletes, and sharing between them and other openers,
// held for good or for a number of calls, on volumes that can fill up; HKEY_CURRENT_USER
// with typed values and keys that refuse some access; named kernel objects
// shared with "other processes"; window classes; message boxes answered
// from a script; time that passes only in PlatSleep; fault injection on
// every call that can fail, once or from some call on; and the process
// killed, or the power cut, during any call. Where Wine and Windows
// differ, it follows Windows.
#ifndef MIRAST_SIM_H
#define MIRAST_SIM_H

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/ops.h"

namespace sim {

// Registry value types, as stored.
enum : unsigned long { kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7 };

// Kinds of named kernel object another process can hold.
enum class ObjectKind { kMutex, kEvent, kSemaphore };

// Sharing another opener granted on a file it holds open.
enum Share : unsigned { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };

// Seam operations that can be made to fail, one for each row of ops.h.
enum class Op {
#define MIRAST_SIM_OP(name) k##name,
  MIRAST_SIM_OPS(MIRAST_SIM_OP)
#undef MIRAST_SIM_OP
  kCount
};
const char *OpName(Op op);

// A box as the player sees it: its texts in code page 932 bytes (a wide
// box's converted back), and whether it went as UTF-16.
struct Box {
  std::string caption;
  std::string text;
  unsigned style;
  const void *owner;
  bool wide = false;
};

// One file or folder, as a snapshot sees it.
struct Entry {
  bool folder;
  unsigned long attributes;
  std::string content;
  std::string link;  // where a symbolic link points
  bool operator==(const Entry &o) const {
    return folder == o.folder && attributes == o.attributes && content == o.content &&
           link == o.link;
  }
};
// How a test failure shows an entry.
inline void PrintTo(const Entry &e, std::ostream *out) {
  *out << (e.folder ? "folder" : "file") << " attributes " << e.attributes << " \"" << e.content
       << "\"";
  if (!e.link.empty()) *out << " -> " << e.link;
}
// Every file and folder, keyed by its full path as created (a foreign
// name's as shown, then " (foreign)").
typedef std::map<std::string, Entry> Snapshot;

void Reset();

// Files. Paths may be relative to the current folder ("C:\\work" after Reset).
// A path's names are looked up in their folders as the seam's are: ignoring
// ASCII case, or in a folder that tells case apart exactly first, then
// ignoring case.
void SetCurrentDir(const std::string &dir);
void AddFolder(const std::string &path);  // parents too; a folder there stays
// A new file at path (parents too): a name that stood there before is
// replaced, a hard link's other names keep the old file.
void AddFile(const std::string &path, const std::string &content = "",
             unsigned long attributes = 0x20 /* archive */);
// A symbolic link to a file: opening it reaches the file it points to; its
// own attributes and clearing its name concern the link itself, as on
// Windows.
void AddSymbolicLink(const std::string &path, const std::string &to);
// A second name of an existing file: both are the same file.
void AddHardLink(const std::string &path, const std::string &existing);
// From now on the folder (made if missing) tells case apart, as a Linux
// folder under Wine or a Windows folder with per-folder case sensitivity:
// a name is looked up exactly first, then ignoring case (Wine's lookup),
// and a name made (here or by PlatCreateNewFile) whose case differs from
// an entry's is a second entry beside it.
void TellCaseApart(const std::string &folder);
// A file in folder (made if missing) whose real name has a character the
// ANSI code page lacks: the listing gives it inexact, as shown (what the A
// calls would show, "..\\..\\keep.sd" for a name with U+00A5), and no path
// or name reaches it.
void AddFileWithForeignName(const std::string &folder, const std::string &shown,
                            const std::string &content = "");
bool Exists(const std::string &path);
// How many names the file at path has (0: nothing there), as a test reads
// it, without a seam call.
int Names(const std::string &path);
bool IsFolder(const std::string &path);
std::string Content(const std::string &path);
unsigned long Attributes(const std::string &path);
void SetAttributes(const std::string &path, unsigned long attributes);
// AddFile, AddFolder, AddSymbolicLink and AddHardLink act as a program that
// ignores Windows' sharing (a Linux program beside Wine does): a name the
// updater has open can be taken from under its handle. What a Windows
// program may do goes through these, which Windows' rules can refuse:
//
// Another process opens the file for reading, granting the given sharing;
// it lets go once forCalls more seam calls have been made, or never (-1).
// False, and nothing held, when the file's other openers refuse it.
bool HoldFile(const std::string &path, unsigned share, int forCalls = -1);
// The other process lets go of the file at once.
void LetGo(const std::string &path);
// Whether another process could open the file for writing now, sharing
// everything.
bool MayOpenForWriting(const std::string &path);
// Another process renames a new file of its own, or a symbolic link, over
// path; false when Windows refuses it: the entry is open in any process, a
// folder or read-only.
bool Replace(const std::string &path, const std::string &content);
// A program that ignores sharing writes the file at path in place: the same
// file, whoever has it open, with these bytes.
void Overwrite(const std::string &path, const std::string &content);
// Another process renames the entry at from, a folder with all it holds
// or a file, to the free name to; false when Windows refuses it: the
// entry, or for a folder anything in it, is open in any process without
// delete sharing, or to is taken. Move does the same as a program that
// ignores sharing.
bool Rename(const std::string &from, const std::string &to);
void Move(const std::string &from, const std::string &to);
// Another process deletes the file or empty folder at path; false when
// Windows refuses it: open in any process without delete sharing,
// read-only, or a folder with entries.
bool Remove(const std::string &path);
bool ReplaceWithLink(const std::string &path, const std::string &to);
// The file at path was deleted while open, and its name waits for its last
// handle.
bool DeletePending(const std::string &path);
// The file exists but the user may not read it.
void DenyRead(const std::string &path);
Snapshot TakeSnapshot();

// The volume of drive ("C:") holds at most capacity bytes of file contents
// from now on. A write that runs out of room fails with
// PLAT_ERROR_DISK_FULL, and writes nothing.
void SetVolumeCapacity(const std::string &drive, size_t capacity);
// Bytes of file contents on a drive, and those still free on a volume
// with a capacity.
size_t UsedSpace(const std::string &drive);
size_t FreeSpace(const std::string &drive);
// Names of a folder's entries in the order the listing yields them.
std::vector<std::string> List(const std::string &folder);

// Registry under HKEY_CURRENT_USER.
void AddKey(const std::string &key, unsigned long deniedAccess = 0);
void SetValue(const std::string &key, const std::string &name, unsigned long type,
              const std::string &bytes);  // creates the key
void SetStringValue(const std::string &key, const std::string &name,
                    const std::string &text);  // REG_SZ with its terminator

// Named kernel objects held by other processes; names are exact bytes.
void HoldObject(const std::string &name, ObjectKind kind);
bool ObjectExists(const std::string &name);
// Top-level windows of other processes, by class name.
void AddWindow(const std::string &className);

// Message boxes. Yes/No boxes take the next scripted answer (IDNO when the
// script is used up); OK boxes answer IDOK. onBox runs while a box is up.
void ScriptAnswers(const std::vector<int> &answers);
void OnBox(std::function<void(const Box &)> hook);
const std::vector<Box> &Boxes();
int UnscriptedBoxes();

// The system has no code page 932 (a Windows installed without the East
// Asian languages): converting from it fails, as there.
void RemoveCodePage932();

// Handles this process holds (mutexes, listings, open files and held
// folders) and registry keys it has open; heap blocks not yet freed.
int OpenHandles();
int OpenKeys();
int LiveAllocations();
// Bytes in heap blocks not yet freed, and the most there have been since
// Reset() or ResetHeapPeak() (for the benchmarks' memory figures).
size_t LiveHeapBytes();
size_t PeakHeapBytes();
void ResetHeapPeak();

// Fault injection: the nth call (1-based) of op fails, or the nth call of
// any failable operation, or every failable call from the nth on. Failures
// look like the system's own: the call's usual error, or for FailCall the
// one given.
void FailCall(Op op, int nth, unsigned long error = 0);
void FailNthCall(int nth);
void FailFromCall(int nth);
// The time the process has spent in PlatSleep; nothing really waits.
unsigned long SleptMilliseconds();
int Calls(Op op);
int TotalCalls();
// The order of every seam call, for checks on what comes first.
std::vector<std::string> CallLog();
// From now until Reset, each call is traced with what it was given and
// gave back; CallTrace is CallLog with those details, one call a line.
void TraceCalls();
std::vector<std::string> CallTrace();
// Forgets the calls counted and logged so far, so that a benchmark's
// repeated runs do not pile them up; files, keys and faults stay.
void ForgetCalls();

// The process dies during its nth seam call (1-based, as CallLog counts):
// a write under way leaves half its bytes written, any other call has no
// effect. The process ends as Windows ends it (its handles closed, its keys
// and heap gone), then the call throws Killed for the test to catch.
struct Killed {};
void KillAtCall(int nth);
// The same, and the machine loses its power: the data of every file
// written since its last flush is lost (its name and size stay, its bytes
// read as zeros). Moves and deletes are on the disk as soon as made.
void CutPowerAtCall(int nth);
// From now until Reset the disk takes flushes without writing anything
// through, as one whose cache lies does: a power cut loses all data written
// since each file was made.
void IgnoreFlushes();
// Runs at the start of every seam call, before the call takes effect.
void OnCall(std::function<void(const char *call)> hook);
// A new run of the program on the same machine: the last run's process has
// ended as Windows ends one (its handles closed, its heap gone); boxes,
// answers, calls, faults, time slept and the kill point are forgotten;
// files, registry, other processes' objects and the hooks stay.
void NextRun();

}  // namespace sim

#endif
