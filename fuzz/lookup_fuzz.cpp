// The installation lookup on registry values of any bytes, length and type: one of the
// boxes No.1 to No.3, or a terminated InstallDir whose longest path fits.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/installation.h"
#include "common/package_files.h"
#include "common/texts.h"
#include "driver/updater.h"
#include "lookup/lookup.h"
#include "fuzz/fuzz_input.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  sim::Reset();
  uint8_t flags = in.Byte();
  unsigned long type = in.Byte() | (unsigned long)in.Byte() << 8;
  std::string value = in.Rest();
  const char key[] = "Software\\VELDRAK\\tolvane";
  if (flags & 1) sim::AddKey(key, flags & 2 ? PLAT_KEY_QUERY_VALUE : 0);
  if (flags & 4) sim::SetValue(key, "Dir", type, value);
  if (flags & 8) {  // an installation where the value's text points, when it can
    std::string text = value.substr(0, value.find('\0'));
    bool plain = !text.empty() && text.size() < 200;
    for (char c : text) plain = plain && ((c >= 'a' && c <= 'z') || c == '\\' || c == ':');
    if (plain && text.find(':', 2) == std::string::npos && text.find("\\\\") == std::string::npos &&
        text.find("..") == std::string::npos) {
      sim::AddFile(text + "inst.ini");
      sim::AddFolder(text + "pac");
    }
  }

  sim::Snapshot before = sim::TakeSnapshot();
  char installDir[kPathBufferSize];
  memset(installDir, 0xAA, sizeof installDir);
  HeldFolders held = {};
  StageOutcome result = LookupInstallation(installDir, &held);
  ReleaseFolders(&held);
  if (sim::OpenHandles() != 0) abort();  // every folder let go
  const std::vector<sim::Box> &boxes = sim::Boxes();
  if (result == kGoOn) {
    if (!boxes.empty()) abort();
    const void *end = memchr(installDir, 0, sizeof installDir);
    if (!end) abort();
    // Its instance name fits the buffer, and the folder itself, made
    // full, the A call that opens it.
    const std::string instance = std::string(installDir) + GameExeName;
    if (instance.size() >= kPathBufferSize || PlatFullPathLength(installDir[0] ? installDir : ".") > kMaxFullPathLength)
      abort();
  } else {
    if (result != kRunEnds || boxes.size() != 1) abort();
    const std::string &caption = boxes[0].caption;
    if (caption != kCaptionError1 && caption != kCaptionError2 && caption != kCaptionError3) abort();
    if (boxes[0].style != PLAT_MB_OK || boxes[0].owner) abort();
  }
  if (!(sim::TakeSnapshot() == before)) abort();  // the lookup only looks
  return 0;
}
