// Listing and purge over random save folders and install folders, through
// the whole run answered Yes twice. Exactly the top-level regular files
// named "*.sd" (ASCII case folded) are deleted, whatever their full path's
// length, the first 8192 of them the enumeration yields, and nothing else
// changes except the package files copied.
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "common/package_files.h"
#include "driver/updater.h"
#include "fuzz/fuzz_input.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace {

bool EndsWithSd(const std::string &name) {
  if (name.size() < 3) return false;
  std::string tail = name.substr(name.size() - 3);
  for (char &c : tail)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 0x20);
  return tail == ".sd";
}

// Whether path is a package file's target under root (of the one role
// given, if any).
bool IsPackageTarget(const std::string &path, const std::string &root, int role = -1) {
  for (const PackageFile &file : kPackageFiles)
    if (path == root + file.target && (role < 0 || file.role == role)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  sim::Reset();

  // The install folder: a few components, sometimes long, sometimes with no
  // trailing separator, sometimes one that ends in a dot or a space (which
  // the lookup refuses).
  std::string dir = "C:\\";
  int parts = 1 + in.Byte() % 3;
  bool plain = true;  // no folder name the system would read otherwise: one ending in a dot or a space
  for (int i = 0; i < parts; ++i) {
    const std::string name = in.Name(120);
    plain = plain && name.back() != '.' && name.back() != ' ';
    dir += name + "\\";
  }
  // Without its separator the value names no folder, though a 0x5C second
  // byte may end it: the lookup refuses it.
  const bool separated = in.Byte() % 8 != 0;
  if (!separated) dir.pop_back();
  sim::SetStringValue("Software\\VELDRAK\\tolvane", "Dir", dir);
  std::string root = separated ? dir : dir + "\\";
  // An installation of every package file but the update archives, which
  // are new in this update.
  for (const PackageFile &file : kPackageFiles)
    if (file.role != kRoleUpdateArchive) sim::AddFile(root + file.target, "old");
  for (const PackageFile &file : kPackageFiles) sim::AddFile(file.source, std::string("new ") + file.target);

  const std::string save = root + "save\\";
  sim::AddFolder(save);
  int entries = in.Byte() % 48;
  for (int i = 0; i < entries && !in.Empty(); ++i) {
    uint8_t kind = in.Byte() % 8;
    std::string name = in.Name(255);
    if (kind == 6) sim::AddFolder(save + name);
    else if (kind == 7) sim::AddFile(save + name + "\\" + in.Name(40), "inner");
    else sim::AddFile(save + name, "save");
  }
  if (in.Byte() == 0xFF)  // now and then, more saves than the listing takes
    for (int i = 0; i < 8200; ++i) sim::AddFile(save + "s" + std::to_string(i) + ".sd");

  // What must go, worked out from the folder as the enumeration shows it.
  sim::Snapshot before = sim::TakeSnapshot();
  // The instance name (Dir and tolvane.exe) must fit its 261 bytes.
  const bool accepted = plain && separated && dir.size() + 11 < 261;
  std::set<std::string> doomed;
  if (accepted) {
    for (const std::string &name : sim::List(save)) {
      if (doomed.size() == 8192) break;
      if (sim::IsFolder(save + name) || !EndsWithSd(name)) continue;
      doomed.insert(save + name);
    }
  }

  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  if (UpdaterMain() != 0) abort();
  sim::Snapshot after = sim::TakeSnapshot();

  for (const auto &entry : before) {
    const std::string &path = entry.first;
    auto now = after.find(path);
    if (doomed.count(path)) {
      if (now != after.end()) abort();  // a save that should have gone
      continue;
    }
    if (now == after.end()) abort();  // something deleted that was not asked for
    bool copied = accepted && IsPackageTarget(path, root);
    if (!copied && !(now->second == entry.second)) abort();
  }
  for (const auto &entry : after)
    if (!before.count(entry.first) && !IsPackageTarget(entry.first, root, kRoleUpdateArchive)) abort();
  if (sim::LiveAllocations() != 0 || sim::OpenHandles() != 0) abort();
  return 0;
}
