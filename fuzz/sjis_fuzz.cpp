// The Shift-JIS helpers on arbitrary byte strings. Input: from, to, a split
// point, then the string. Each string sits in a block of exactly its size,
// so a read past the terminator is caught by the address sanitizer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "sjis/sjis.h"

namespace {

bool Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Which bytes of s stand alone (not part of a double-byte character).
std::vector<bool> SingleBytes(const std::string &s) {
  std::vector<bool> single(s.size(), false);
  for (size_t i = 0; i < s.size();) {
    if (Lead((unsigned char)s[i])) {
      i += 2;
    } else {
      single[i] = true;
      ++i;
    }
  }
  return single;
}

std::string Run(const std::string &s, void (*op)(char *, char, char), char from, char to) {
  char *block = (char *)malloc(s.size() + 1);
  memcpy(block, s.c_str(), s.size() + 1);
  op(block, from, to);
  std::string out(block, s.size());
  if (block[s.size()] != '\0') abort();  // the terminator must stay
  free(block);
  return out;
}

void Lower(char *s, char, char) { SjisLowerAscii(s); }

bool ReferenceEndsWith(const std::string &name, const std::string &suffix) {
  if (name.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    unsigned char a = (unsigned char)name[name.size() - suffix.size() + i];
    unsigned char b = (unsigned char)suffix[i];
    if (a >= 'A' && a <= 'Z') a += 0x20;
    if (b >= 'A' && b <= 'Z') b += 0x20;
    if (a != b) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  char from = (char)data[0], to = (char)data[1];
  size_t split = data[2];
  std::string s((const char *)data + 3, size - 3);
  s = s.substr(0, strlen(s.c_str()));  // the string ends at its first NUL
  std::vector<bool> single = SingleBytes(s);

  std::string lower = Run(s, Lower, 0, 0);
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = (unsigned char)s[i];
    char want = (single[i] && c >= 'A' && c <= 'Z') ? (char)(c + 0x20) : s[i];
    if (lower[i] != want) abort();
  }
  if (Run(lower, Lower, 0, 0) != lower) abort();  // twice is once

  // A replacement that is itself a lead byte would re-pair the bytes after
  // it; the updater replaces with '\\' and ':' only.
  if (from != '\0' && to != '\0' && !Lead((unsigned char)to)) {
    std::string replaced = Run(s, SjisReplaceByte, from, to);
    for (size_t i = 0; i < s.size(); ++i) {
      char want = (single[i] && s[i] == from) ? to : s[i];
      if (replaced[i] != want) abort();
    }
    if (Run(replaced, SjisReplaceByte, from, to) != replaced) abort();
  }

  if (split > s.size()) split = s.size();
  std::string name = s.substr(0, split), suffix = s.substr(split);
  char *n = (char *)malloc(name.size() + 1);
  char *x = (char *)malloc(suffix.size() + 1);
  memcpy(n, name.c_str(), name.size() + 1);
  memcpy(x, suffix.c_str(), suffix.size() + 1);
  if (EndsWithNoCase(n, x) != ReferenceEndsWith(name, suffix)) abort();
  if (EndsWithNoCase(s.c_str(), x) != ReferenceEndsWith(s, suffix)) abort();
  if (memcmp(n, name.c_str(), name.size() + 1) || memcmp(x, suffix.c_str(), suffix.size() + 1))
    abort();  // both strings left as they were
  free(n);
  free(x);
  return 0;
}
