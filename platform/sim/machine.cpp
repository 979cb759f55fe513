// The simulated Windows. Written from what the updater relies on of each
// call; it shares no code with the updater, so a fault in the updater's
// Shift-JIS handling cannot hide behind the same fault here.
#include "platform/sim/machine.h"

namespace sim {

Machine *g = new Machine();

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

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

void EndProcess() {
  EndFilesProcess();
  EndRegistryProcess();
  EndSessionProcess();
}

void Reset() {
  EndProcess();  // what the machine's own memory holds for the process
  delete g;
  g = new Machine();
}

}  // namespace sim
