// The conformance suite's surroundings in the simulated Windows: a fresh
// machine for every rule.
#include <map>

#include "conformance/env.h"
#include "platform/sim/sim.h"

namespace env {
namespace {
// Counted up by BeginRule and never set back, so Tag gives each rule object names of its own:
// "sim1" in the first, "sim2" in the second.
int rule = 0;
// The simulation lets go by path, while callers have only a number, so LetGo finds the path here.
std::map<int, std::string> holds;  // hold -> path
// Starts at 1 because Hold gives 0 for a refusal. It runs on from rule to rule, so a number kept
// from an earlier rule finds nothing in the cleared map.
int nextHold = 1;
}  // namespace

bool Begin(std::string *) { return true; }
void End() { sim::Reset(); }

void BeginRule() {
  sim::Reset();
  ++rule;
  holds.clear();
  // Dir() ends in a backslash, which is cut off here to name the folder itself.
  sim::AddFolder(Dir().substr(0, Dir().size() - 1));
  sim::AddKey(Key());
}
void EndRule() { sim::Reset(); }

std::string Describe() { return "the simulated Windows of the native tests"; }
bool UnderWine() { return false; }
std::string WineVersion() { return ""; }
// A double-byte code page, in which the second byte of a character may be 0x5C, the same as a
// backslash.
unsigned AnsiCodePage() { return 932; }
bool WritesReadOnlyFiles() { return false; }

std::string Dir() { return "C:\\Users\\player\\Temp\\conformance\\"; }
std::string Key() { return "Software\\MirastConformance"; }
std::string Tag() { return "sim" + std::to_string(rule); }

void Folder(const std::string &path) { sim::AddFolder(path); }
void File(const std::string &path, const std::string &bytes, unsigned long attributes) {
  sim::AddFile(path, bytes, attributes ? attributes : 0x20);  // a new file is to be archived
}
bool Exists(const std::string &path) { return sim::Exists(path); }
std::string Read(const std::string &path) { return sim::IsFolder(path) ? "" : sim::Content(path); }
unsigned long Attributes(const std::string &path) {
  // For a missing entry this is INVALID_FILE_ATTRIBUTES, as GetFileAttributesA gives it.
  return sim::Exists(path) ? sim::Attributes(path) : 0xFFFFFFFFu;
}
bool SymbolicLink(const std::string &path, const std::string &to, std::string *) {
  sim::AddSymbolicLink(path, to);
  return true;
}
bool HardLink(const std::string &path, const std::string &existing, std::string *) {
  sim::AddHardLink(path, existing);
  return true;
}
bool Relink(const std::string &path, const std::string &to, std::string *why) {
  if (!sim::Remove(path)) {
    *why = "the link at " + path + " cannot be removed";
    return false;
  }
  // The old link is gone by now; with an empty to the path stays free, and that counts as success.
  if (!to.empty()) sim::AddSymbolicLink(path, to);
  return true;
}

bool MoveIgnoringSharing(const std::string &from, const std::string &to, std::string *) {
  sim::Move(from, to);
  return true;
}

bool CaseFolder(const std::string &path, std::string *) {
  sim::AddFolder(path);
  sim::TellCaseApart(path);
  return true;
}
bool CaseFolderFindsOtherCase() { return true; }
bool FolderByExactName(const std::string &path, std::string *) {
  sim::AddFolder(path);
  return true;
}
void FileWithYenSigns(const std::string &folder, const std::string &shown, const std::string &bytes) {
  sim::AddFileWithForeignName(folder, shown, bytes);
}

// A drive of its own, its room counted from now on.
bool SmallVolume(std::string *folder, std::string *) {
  sim::AddFolder("D:\\small");
  // 262144 bytes, a quarter of the 1 MiB that a small volume may have free at most.
  sim::SetVolumeCapacity("D:", 256 * 1024);
  *folder = "D:\\small\\";
  return true;
}

int Hold(const std::string &path, unsigned share) {
  // A missing path and a refusal by other openers both give 0, and neither uses up a number.
  if (!sim::Exists(path) || !sim::HoldFile(path, share)) return 0;
  holds[nextHold] = path;
  return nextHold++;
}
bool OthersMayWrite(const std::string &path) { return sim::Exists(path) && sim::MayOpenForWriting(path); }

void LetGo(int hold) {
  auto it = holds.find(hold);
  // A 0 from a refused Hold, or a number already let go, ends here, so letting go twice does
  // nothing.
  if (it == holds.end()) return;
  // The entry may have been renamed or removed since Hold; then only the number is forgotten.
  if (sim::Exists(it->second)) sim::LetGo(it->second);
  holds.erase(it);
}

void EnterDir() { sim::SetCurrentDir(Dir()); }
bool Rename(const std::string &from, const std::string &to) { return sim::Rename(from, to); }
bool Replace(const std::string &path, const std::string &bytes) { return sim::Replace(path, bytes); }
bool Remove(const std::string &path) { return sim::Remove(path); }
void SetAttributes(const std::string &path, unsigned long attributes) { sim::SetAttributes(path, attributes); }

void Value(const std::string &name, unsigned long type, const std::string &bytes) {
  sim::SetValue(Key(), name, type, bytes);
}
void DenyKeyAccess(unsigned long access) { sim::AddKey(Key(), access); }

void HoldMutex(const std::string &name) { sim::HoldObject(name, sim::ObjectKind::kMutex); }
void HoldEvent(const std::string &name) { sim::HoldObject(name, sim::ObjectKind::kEvent); }
void Window(const std::string &className) { sim::AddWindow(className); }

}  // namespace env
