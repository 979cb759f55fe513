// Shift-JIS helpers: byte strings written as escapes, the character named.
#include <gtest/gtest.h>

#include <string>

#include "tests/row_name.h"

#include "sjis/sjis.h"

namespace {

// Runs op on a copy of in whose terminator is followed by a sentinel byte,
// and returns the string and whether the sentinel survived.
template <typename Op>
std::string Apply(const std::string &in, Op op, bool *sentinelKept) {
  std::string buf = in + std::string(1, '\0') + "Z\\";
  op(&buf[0]);
  *sentinelKept = buf.compare(in.size() + 1, 2, "Z\\") == 0;
  return std::string(buf.c_str());
}

TEST(SjisLeadByteTable, HoldsExactlyTheTwoLeadRanges) {
  for (int b = 0; b < 256; ++b) {
    bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(lead ? 1 : 0, SjisLeadByteTable[b]) << "byte " << b;
    EXPECT_EQ(lead, IsSjisLeadByte((unsigned char)b)) << "byte " << b;
  }
}

struct Case {
  const char *in;
  const char *out;
};

TEST(SjisLowerAscii, ChangesOnlySingleByteLetters) {
  const Case cases[] = {
      {"", ""},
      {"C:\\GAMES\\ABC.EXE", "c:\\games\\abc.exe"},
      {"\x83\x41", "\x83\x41"},                    // ア: second byte is 'A', kept
      {"X\x83\x41Y", "x\x83\x41y"},                // ア between letters
      {"\xB1\xB2\xDF", "\xB1\xB2\xDF"},            // ｱｲﾟ: half-width katakana, single bytes
      {"\x81\x40" "AZ", "\x81\x40" "az"},          // ideographic space, then letters
      {"\xFD\xFE\xFF" "Q", "\xFD\xFE\xFF" "q"},    // not lead bytes
      {"AB\x83", "ab\x83"},                        // lead byte right before the end
  };
  for (const Case &c : cases) {
    bool kept = false;
    EXPECT_EQ(c.out, Apply(c.in, SjisLowerAscii, &kept)) << c.in;
    EXPECT_TRUE(kept) << "walked past the terminator: " << c.in;
  }
}

TEST(SjisReplaceByte, LeavesSecondBytesAlone) {
  auto toColon = [](char *s) { SjisReplaceByte(s, '\\', ':'); };
  const Case cases[] = {
      {"", ""},
      {"C:\\Games\\Tolvane\\", "C::Games:Tolvane:"},
      {"C:\\\x83\x5C\\", "C::\x83\x5C:"},              // ソ (0x83 0x5C) keeps its 0x5C
      {"C:\\\x95\x5C\\\x94\x5C\\", "C::\x95\x5C:\x94\x5C:"},  // 表, 能
      {"\\\xDF\\", ":\xDF:"},                          // ﾟ is a single byte
      {"a\\\x83", "a:\x83"},                           // lead byte right before the end
  };
  for (const Case &c : cases) {
    bool kept = false;
    EXPECT_EQ(c.out, Apply(c.in, toColon, &kept)) << c.in;
    EXPECT_TRUE(kept) << "walked past the terminator: " << c.in;
  }
}

// The bytes just before "d" spell ".sd": a name shorter than the suffix
// must not be compared from before its start.
const char kBefore[] = ".sd";

struct ComparesTheTailWithoutAsciiCaseRow {
  const char *what;
  const char *name;
  const char *suffix;
  bool expected;
};
const ComparesTheTailWithoutAsciiCaseRow kComparesTheTailWithoutAsciiCaseRows[] = {
    {"upper-case name", "save01.SD", ".sd", true},
    {"upper-case suffix", "save01.sd", ".SD", true},
    {"shorter than the suffix", "sd", ".sd", false},
    {"a name just past its buffer's start", kBefore + 2, ".sd", false},
    {"more after the suffix", "save01.sdx", ".sd", false},
    {"another suffix after it", "save01.sd.bak", ".sd", false},
    {"the suffix alone", ".sd", ".sd", true},
    {"empty suffix matches every name", "anything", "", true},
    {"both empty", "", "", true},
    {"empty name", "", ".sd", false},
    {"plain bytes: a second byte folds like ASCII", "\x83\x41", "\x83\x61", true},   // plain bytes: ア's second byte folds like 'A'
    {"no folding beyond ASCII", "\xC1", "\xE1", false},
};

class ComparesTheTailWithoutAsciiCase : public ::testing::Test, public ::testing::WithParamInterface<ComparesTheTailWithoutAsciiCaseRow> {};

TEST_P(ComparesTheTailWithoutAsciiCase, Row) {
  const ComparesTheTailWithoutAsciiCaseRow &r = GetParam();
  EXPECT_EQ(r.expected, EndsWithNoCase(r.name, r.suffix)) << r.name << " / " << r.suffix;
}
INSTANTIATE_TEST_SUITE_P(EndsWithNoCase, ComparesTheTailWithoutAsciiCase, ::testing::ValuesIn(kComparesTheTailWithoutAsciiCaseRows), RowName<ComparesTheTailWithoutAsciiCaseRow>);


}  // namespace
