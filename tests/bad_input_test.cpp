// Bad input through the whole run: each row gives the registry value (and
// any twist to the folders), the boxes a player sees, and whether the
// installation was updated.
#include "tests/fixture.h"

#include "driver/updater.h"
#include "platform/platform.h"

namespace {

// The trailing backslash matters: file names are appended to it directly, and the row that leaves
// it out expects a refusal.
const std::string kDir = "C:\\Games\\Tolvane\\";

struct Row {
  const char *what;
  // Kept as a function so that it acts on the simulation when the test calls it, after the files
  // are in place, and not when the table is built.
  std::function<void()> value;  // sets (or leaves out) "Dir"
  std::vector<ExpectedBox> boxes;
  bool updated;
};

std::vector<ExpectedBox> Success() { return {FirstConfirmBox(), SecondConfirmBox(), SuccessBox()}; }

// The number passed to NotInstalledBox tells two refusals apart. The rows expect 2 when there is
// no usable value, as with a missing Dir or one of 304 characters, and 3 when a value was obtained
// but leads to no installation.
std::vector<Row> Rows() {
  auto sz = [](const std::string &text) {
    // Captures text by value, since the returned function is called long after the argument is
    // gone.
    return [text] { sim::SetStringValue(kGameKey, "Dir", text); };
  };
  return {
      {"Dir missing", [] { sim::AddKey(kGameKey); }, {NotInstalledBox(2)}, false},
      {"Dir empty (no installation in the current folder)", sz(""), {NotInstalledBox(3)}, false},
      {"Dir one byte", sz("C"), {NotInstalledBox(3)}, false},
      {"Dir too long", sz("C:\\" + std::string(300, 'x') + "\\"), {NotInstalledBox(2)}, false},
      {"Dir unterminated", [] { sim::SetValue(kGameKey, "Dir", sim::kRegSz, kDir); }, Success(), true},
      {"Dir binary", [] { sim::SetValue(kGameKey, "Dir", sim::kRegBinary, kDir + '\0'); }, Success(),
       true},
      {"Dir a number", [] { sim::SetValue(kGameKey, "Dir", sim::kRegDword, std::string(4, '\0')); },
       {NotInstalledBox(3)}, false},
      {"Dir without separator", sz("C:\\Games\\Tolvane"), {NotInstalledBox(3)}, false},
      {"Dir upper-case", sz("C:\\GAMES\\TOLVANE\\"), Success(), true},
      {"Dir names a file", sz(kDir + "inst.ini\\"), {NotInstalledBox(3)}, false},
      {"Dir with bytes past its terminator",
       [] { sim::SetValue(kGameKey, "Dir", sim::kRegSz, kDir + std::string(1, '\0') + "junk"); },
       Success(), true},
  };
}

class BadInputTest : public UpdaterTest {};

class RegistryValues : public BadInputTest, public ::testing::WithParamInterface<Row> {};

TEST_P(RegistryValues, Row) {
  RecordProperty("bad_input_registry_rows", (int)Rows().size());
  const Row &r = GetParam();
  sim::Reset();
  sim::AddFile(kDir + "inst.ini", "old ini");
  sim::AddFile(kDir + "pac\\bn.mra", "old bn");
  sim::AddFile(kDir + "save\\save01.sd");
  MakePackage();
  r.value();
  // Two Yes answers are queued even for rows that must be refused, so a run that wrongly got past
  // the checks could go on to update and be caught.
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  // Taken after all the arranging, so that a difference found later comes from the run alone.
  const sim::Snapshot before = sim::TakeSnapshot();
  EXPECT_TRUE(RunUpdateShows(r.boxes)) << r.what;
  if (r.updated) {
    EXPECT_EQ("new update1", sim::Content(kDir + "pac\\update1.mra")) << r.what;
    EXPECT_FALSE(sim::Exists(kDir + "save\\save01.sd")) << r.what;
  } else {
    EXPECT_EQ(before, sim::TakeSnapshot()) << r.what;
  }
}
INSTANTIATE_TEST_SUITE_P(BadInputTest, RegistryValues, ::testing::ValuesIn(Rows()), RowName<Row>);

TEST_F(BadInputTest, ShiftJisFolderWithSecondBytesLikeSeparators) {
  // Each of the three characters has 0x5C, the code of the backslash, as its second byte. Only the
  // first and last 0x5C in the string are separators, and the last directly follows such a second
  // byte.
  const std::string dir = "C:\\\x83\x5C\x95\x5C\x94\x5C\\";  // ソ表能
  MakeInstallation(dir);
  MakePackage();
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre(Success()));
  EXPECT_EQ("new update1", sim::Content(dir + "pac\\update1.mra"));
  EXPECT_TRUE(sim::List(dir + "save").empty());
}

// A save is one name in the held save folder: deleted however long its
// full path, up to the longest name a listed record holds; one longer is
// passed over, never cut short.
TEST_F(BadInputTest, SaveNamesAtAndPastTheRecordsLimit) {
  const std::string dir = "C:\\" + std::string(200, 'd') + "\\";
  MakeInstallation(dir);
  MakePackage();
  // PLAT_FIND_NAME_SIZE - 4 letters and the 3 of ".sd" make PLAT_FIND_NAME_SIZE - 1 bytes, which
  // leaves exactly one for the terminator.
  const std::string fits = std::string(PLAT_FIND_NAME_SIZE - 1 - 3, 'f') + ".sd";
  const std::string over = std::string(PLAT_FIND_NAME_SIZE - 3, 'o') + ".sd";
  const std::string shortened = over.substr(0, PLAT_FIND_NAME_SIZE - 1);  // what a cut would name
  sim::AddFile(dir + "save\\" + fits);
  sim::AddFile(dir + "save\\" + over);
  sim::AddFile(dir + "save\\" + shortened);
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
  EXPECT_EQ(0, UpdaterMain());
  EXPECT_TRUE(BoxesAre(Success()));
  EXPECT_FALSE(sim::Exists(dir + "save\\" + fits));
  EXPECT_TRUE(sim::Exists(dir + "save\\" + over));
  EXPECT_TRUE(sim::Exists(dir + "save\\" + shortened));
  // The count also catches a file left in the folder that the checks above do not name.
  EXPECT_EQ(2u, sim::List(dir + "save").size());
}

}  // namespace
