/*
 * Classifies Shift-JIS bytes through a 256-entry table and rewrites strings in place. Both
 * rewriting helpers hand a small operation to one shared walk, which steps over a lead byte and
 * its second byte together. The suffix comparison does without the walk and folds plain bytes at
 * the end of the name.
 */
#include "sjis/sjis.h"

#include <string.h>

#define L16 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
#define Z16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

const unsigned char SjisLeadByteTable[256] = {
    Z16, Z16, Z16, Z16, Z16, Z16, Z16, Z16,  // 0x00-0x7F: ASCII
    0,   1,   1,   1,   1,   1,   1,   1,  1, 1, 1, 1, 1, 1, 1, 1,  // 0x80, 0x81-0x8F
    L16,                                     // 0x90-0x9F
    Z16, Z16, Z16, Z16,                      // 0xA0-0xDF: half-width katakana
    L16,                                     // 0xE0-0xEF
    1,   1,   1,   1,   1,   1,   1,   1,  1, 1, 1, 1, 1, 0, 0, 0,  // 0xF0-0xFC
};

#undef L16
#undef Z16

bool IsSjisLeadByte(unsigned char b) { return SjisLeadByteTable[b] == 1; }

namespace {

// The walk both in-place helpers share: op sees each single byte only.
template <typename Op>
void WalkSingleBytes(char *s, Op op) {
  unsigned char *p = reinterpret_cast<unsigned char *>(s);
  while (*p) {
    // A second byte can equal an ASCII letter or the backslash: in 0x83 0x5C the 0x5C is stepped
    // over here, so it is not taken for a separator.
    if (IsSjisLeadByte(*p)) {
      ++p;
      if (*p == '\0') break;  // a lead byte right before the end
      ++p;
      continue;
    }
    op(p);
    ++p;
  }
}

unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 0x20) : c;
}

}  // namespace

void SjisLowerAscii(char *s) {
  WalkSingleBytes(s, [](unsigned char *p) { *p = FoldAscii(*p); });
}

void SjisReplaceByte(char *s, char from, char to) {
  WalkSingleBytes(s, [from, to](unsigned char *p) {
    if (*p == (unsigned char)from) *p = (unsigned char)to;
  });
}

bool EndsWithNoCase(const char *name, const char *suffix) {
  size_t n = strlen(name);
  size_t k = strlen(suffix);
  // Without this check n - k would wrap for a name shorter than the suffix.
  if (n < k) return false;
  const unsigned char *a = reinterpret_cast<const unsigned char *>(name) + (n - k);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(suffix);
  for (size_t i = 0; i < k; ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}
