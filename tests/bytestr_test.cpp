/*
 * Checks that the bounded string helpers give either a whole, terminated result and 0, or -1 and
 * an empty string. Joining, copying and measuring are tried with direct calls at the edges of
 * small buffers. Formatting runs from a table, each row through the same test body with the same
 * two arguments, the row saying how many of them count and how large the buffer is claimed to be.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/row_name.h"

#include "common/bytestr.h"

namespace {

// The buffer is reused on purpose: the failing join finds "abcde" in it and has to clear that.
TEST(BstrJoin, FitsExactlyOrLeavesNothing) {
  char buf[6];
  EXPECT_EQ(0, BstrJoin(buf, sizeof buf, "abc", "de"));  // 5 bytes and the terminator
  EXPECT_STREQ("abcde", buf);
  EXPECT_EQ(-1, BstrJoin(buf, sizeof buf, "abc", "def"));
  EXPECT_STREQ("", buf);  // never a cut-short result
  EXPECT_EQ(0, BstrJoin(buf, sizeof buf, "", ""));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(-1, BstrCopy(buf, 0, "x"));
  // One byte: room for the terminator alone, which a failure still writes.
  EXPECT_EQ(0, BstrCopy(buf, 1, ""));
  EXPECT_STREQ("", buf);
  // The call before left the buffer empty, so a letter is put in to prove that the failing copy
  // writes the terminator itself.
  buf[0] = 'X';
  EXPECT_EQ(-1, BstrCopy(buf, 1, "x"));
  EXPECT_EQ('\0', buf[0]);
}

struct FillsPlaceholdersInOrderWithinTheBufferRow {
  const char *what;
  const char *format;
  int argCount;
  // The size told to BstrFormat, which may be less than the 64 bytes really there.
  size_t size;
  int result;
  const char *out;
};
// "Tolvane ver1.01" is 7 + 4 + 4 = 15 bytes, so size 16 holds it with its terminator and 15 does
// not.
const FillsPlaceholdersInOrderWithinTheBufferRow kFillsPlaceholdersInOrderWithinTheBufferRows[] = {
    {"two placeholders", "%s ver%s", 2, 64, 0, "Tolvane ver1.01"},
    {"exactly fits", "%s ver%s", 2, 16, 0, "Tolvane ver1.01"},  // exactly fits
    {"one byte short", "%s ver%s", 2, 15, -1, ""},
    {"a placeholder without argument", "ver%s/%s", 1, 64, -1, ""},                 // a placeholder without argument
    {"a doubled percent", "100%% %s", 1, 64, 0, "100% Tolvane"},
    {"anything else stands for itself", "%d %", 0, 64, 0, "%d %"},                  // anything else stands for itself
    {"empty", "", 0, 1, 0, ""},
    {"no room for a letter", "x", 0, 1, -1, ""},
    {"a literal then a placeholder", "1234567 %s", 1, 64, 0, "1234567 Tolvane"},
    {"the literal before a placeholder does not fit", "1234567 %s", 1, 8, -1, ""},   // the literal before a placeholder does not fit
    {"nor a doubled percent after it", "1234567%%", 0, 8, -1, ""},    // nor a %% after it
    {"no room even for the terminator", "", 0, 0, -1, "untouched"},  // no room even for the terminator
};

class FillsPlaceholdersInOrderWithinTheBuffer : public ::testing::Test, public ::testing::WithParamInterface<FillsPlaceholdersInOrderWithinTheBufferRow> {};

TEST_P(FillsPlaceholdersInOrderWithinTheBuffer, Row) {
  const char *args[] = {"Tolvane", "1.01"};
  const FillsPlaceholdersInOrderWithinTheBufferRow &r = GetParam();
  // Filled beforehand so that size 0, where nothing may be written, differs visibly from a failure
  // that empties the buffer.
  char buf[64] = "untouched";
  EXPECT_EQ(r.result, BstrFormat(buf, r.size, r.format, args, r.argCount)) << r.format;
  EXPECT_STREQ(r.out, buf) << r.format;
}
INSTANTIATE_TEST_SUITE_P(BstrFormat, FillsPlaceholdersInOrderWithinTheBuffer, ::testing::ValuesIn(kFillsPlaceholdersInOrderWithinTheBufferRows), RowName<FillsPlaceholdersInOrderWithinTheBufferRow>);


TEST(BstrLengthWithin, StopsAtTheLimit) {
  EXPECT_EQ(3u, BstrLengthWithin("abc", 8));
  EXPECT_EQ(2u, BstrLengthWithin("abc", 2));
  EXPECT_EQ(0u, BstrLengthWithin("", 0));
}

}  // namespace
