// The simulated Windows. Written from what the updater relies on of each
// call; it shares no code with the updater, so a fault in the updater's
// Shift-JIS handling cannot hide behind the same fault here.
#include "platform/sim/machine.h"

namespace sim {

Machine *g = new Machine();

#if defined(SIM_WITHOUT_second_byte_of_0x5c_taken_for_separator)
bool IsLead(unsigned char c) { return c == 0xFF; }
#elif defined(SIM_WITHOUT_lead_byte_of_0xe0_to_0xfc_read_as_character_of_its_own)
bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0x9F; }
#elif defined(SIM_WITHOUT_half_width_katakana_read_as_lead_byte)
bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFC; }
#elif defined(SIM_WITHOUT_0x80_read_as_lead_byte)
bool IsLead(unsigned char c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
#elif defined(SIM_WITHOUT_0xa0_read_as_lead_byte)
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0xA0) || (c >= 0xE0 && c <= 0xFC); }
#elif defined(SIM_WITHOUT_0xfd_read_as_lead_byte)
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFD); }
#elif defined(SIM_WITHOUT_0xfb_read_as_character_of_its_own)
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFA); }
#else
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
#endif

std::string Fold(const std::string &s) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = (unsigned char)out[i];
#if defined(SIM_WITHOUT_second_byte_folded_for_case)
    if (c >= 'a' && c <= 'z') out[i] = (char)(c - 0x20);
#elif defined(SIM_WITHOUT_names_compared_with_their_case)
    if (IsLead(c)) {
      ++i;
      continue;
    }
#elif defined(SIM_WITHOUT_z_compared_with_its_case)
    if (IsLead(c)) {
      ++i;
      continue;
    }
    if (c >= 'a' && c < 'z') out[i] = (char)(c - 0x20);
#else
    if (IsLead(c)) {
      ++i;
      continue;
    }
    if (c >= 'a' && c <= 'z') out[i] = (char)(c - 0x20);
#endif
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
