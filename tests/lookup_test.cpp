// The installation lookup: the install folder from the registry, and the installation check.
#include "tests/fixture.h"

#include <string.h>

#include "driver/updater.h"
#include "lookup/lookup.h"
#include "platform/platform.h"

namespace {

// Runs the installation lookup against a simulated machine and checks which registry values and
// folder layouts it accepts. A table of rows feeds two parameterized suites: one calls
// LookupInstallation directly and inspects the result, the held folders and the boxes, the other
// runs UpdaterMain for the failing rows. Each row's setup is a stored function, so it runs only
// after the simulation is reset and before the call under test. Two single tests at the end cover
// the order of the checks and the rights asked of the key.
struct LookupCase {
  const char *what;
  std::function<void()> arrange;
  // In these rows 1 goes with a key that cannot be opened, 2 with a Dir value that is absent or
  // does not fit, and 3 with a folder that is refused. NotInstalledBox takes the same number.
  int error;              // 0: the lookup goes on
  std::string installDir; // what it read, when it goes on
  // False claims nothing: the row for a 250-byte folder leaves it unset, though that refusal also
  // comes before any folder is held.
  bool unlooked = false;  // refused by its form, before any file is looked at
};

// Three bytes of root and one closing separator leave length - 4 for the name. A length below 4
// would wrap round, since size_t is unsigned.
std::string Dir(size_t length) {  // "C:\\aaa...\\" of exactly length bytes
  return "C:\\" + std::string(length - 4, 'a') + "\\";
}

std::string Relative(size_t length) {  // ".\\rrr...\\" of exactly length bytes
  return ".\\" + std::string(length - 3, 'r') + "\\";
}

// Lays out the two entries the lookup requires and leaves out the optional save folder. dir must
// end in a separator because the names are appended directly. The registry is not touched, so a
// row can point Dir somewhere else.
void Installation(const std::string &dir) {
  sim::AddFile(dir + "inst.ini");
  sim::AddFolder(dir + "pac");
}

const std::string kDir = "C:\\Games\\Tolvane\\";

// Builds a fresh table on every call. Nothing touches the simulation here; the setups only run
// when a test calls arrange.
std::vector<LookupCase> Cases() {
  std::vector<LookupCase> cases = {
      {"key missing", [] { Installation(kDir); }, 1, ""},
      {"key refuses reading",
       [] {
         // The second argument is the set of rights the key refuses, so here reading is what
         // fails, even though the value and the installation are both in place.
         sim::AddKey(kGameKey, PLAT_KEY_QUERY_VALUE);
         sim::SetStringValue(kGameKey, "Dir", kDir);
         Installation(kDir);
       },
       1, ""},
      {"key readable but not writable",
       [] {
         sim::AddKey(kGameKey, PLAT_KEY_ALL_ACCESS & ~PLAT_KEY_QUERY_VALUE);
         sim::SetStringValue(kGameKey, "Dir", kDir);
         Installation(kDir);
       },
       0, kDir},
      {"no Dir value", [] { sim::AddKey(kGameKey); }, 2, ""},
      {"value longer than 261 bytes",
       [] { sim::SetStringValue(kGameKey, "Dir", Dir(261)); }, 2, ""},
      {"261 bytes with its terminator: read whole, too long for the paths",
       [] {
         // SetStringValue adds the terminator: 260 + 1 = 261 bytes, which still fits the read. The
         // refusal therefore comes later, as error 3 and not 2.
         sim::SetStringValue(kGameKey, "Dir", Dir(260));
         Installation(Dir(260));
       },
       3, ""},
      {"261 bytes, no terminator",
       [] { sim::SetValue(kGameKey, "Dir", sim::kRegSz, Dir(261)); }, 2, ""},
      {"value without terminator",
       [] {
         sim::SetValue(kGameKey, "Dir", sim::kRegSz, kDir);
         Installation(kDir);
       },
       0, kDir},
      {"binary value that fits",
       [] {
         sim::SetValue(kGameKey, "Dir", sim::kRegBinary, kDir);
         Installation(kDir);
       },
       0, kDir},
      {"number value",
       [] { sim::SetValue(kGameKey, "Dir", sim::kRegDword, std::string("\x05\0\0\0", 4)); }, 3, ""},
      {"no trailing separator",
       [] {
         sim::SetStringValue(kGameKey, "Dir", "C:\\Games\\Tolvane");
         Installation(kDir);
       },
       3, ""},
      {"empty Dir: the current folder",
       [] {
         // The simulated current folder is C:\work, so the installation goes there, while the
         // expected result stays the empty string.
         sim::SetStringValue(kGameKey, "Dir", "");
         Installation("C:\\work\\");
       },
       0, ""},
      {"empty value with no bytes at all",
       [] {
         sim::SetValue(kGameKey, "Dir", sim::kRegSz, "");
         Installation("C:\\work\\");
       },
       0, ""},
      {"upper-case Dir",
       [] {
         sim::SetStringValue(kGameKey, "Dir", "C:\\GAMES\\TOLVANE\\");
         Installation(kDir);
       },
       0, "C:\\GAMES\\TOLVANE\\"},
      {"pac is a plain file",
       [] {
         // Only the presence of pac and inst.ini counts at this stage, not their kind; the next
         // row swaps the kinds the other way.
         sim::SetStringValue(kGameKey, "Dir", kDir);
         sim::AddFile(kDir + "inst.ini");
         sim::AddFile(kDir + "pac");
       },
       0, kDir},
      {"inst.ini is a folder",
       [] {
         sim::SetStringValue(kGameKey, "Dir", kDir);
         sim::AddFolder(kDir + "inst.ini");
         sim::AddFolder(kDir + "pac");
       },
       0, kDir},
      {"inst.ini missing",
       [] {
         sim::SetStringValue(kGameKey, "Dir", kDir);
         sim::AddFolder(kDir + "pac");
       },
       3, ""},
      {"pac missing",
       [] {
         sim::SetStringValue(kGameKey, "Dir", kDir);
         sim::AddFile(kDir + "inst.ini");
       },
       3, ""},
      // Only Dir is opened by its path; every name after it is one name in
      // a held folder. The longest Dir is the one whose instance name (Dir
      // and tolvane.exe) fits its 261 bytes.
      {"longest folder: its instance name fills its buffer",
       [] {
         // 249 bytes of Dir, 11 of tolvane.exe and the terminator make exactly 261.
         sim::SetStringValue(kGameKey, "Dir", Dir(249));
         Installation(Dir(249));
       },
       0, Dir(249)},
      {"one byte more: its instance name would not fit",
       [] {
         sim::SetStringValue(kGameKey, "Dir", Dir(250));
         Installation(Dir(250));
       },
       3, ""},
      {"longest relative folder",
       [] {
         sim::SetStringValue(kGameKey, "Dir", Relative(249));
         Installation(Relative(249));
       },
       0, Relative(249)},
      // Made full against a deep current folder, at most the 259 bytes the
      // A call that opens it takes.
      {"relative, 259 bytes made full",
       [] {
         // The current folder is 3 + 57 = 60 bytes. Joined by a separator to the 198 bytes that
         // follow ".\", it gives 60 + 1 + 198 = 259; the next row's Dir is one byte longer and
         // gives 260.
         sim::SetCurrentDir("C:\\" + std::string(57, 'w'));
         sim::SetStringValue(kGameKey, "Dir", Relative(200));
         Installation(Relative(200));
       },
       0, Relative(200)},
      {"relative, 260 bytes made full",
       [] {
         sim::SetCurrentDir("C:\\" + std::string(57, 'w'));
         sim::SetStringValue(kGameKey, "Dir", Relative(201));
         Installation(Relative(201));
       },
       3, ""},
      // The game's names follow Dir directly: a separator of its own ends it.
      {"ending in a double-byte character whose second byte is 0x5C",
       [] {
         sim::SetStringValue(kGameKey, "Dir", "C:\\\x95\x5C");  // 表
         // The folder really exists, with a separator of its own after the character, so a check
         // that looked only at the last byte would wrongly accept this Dir.
         Installation("C:\\\x95\x5C\\");
       },
       3, ""},
      // Players move a game to another drive through a link or junction:
      // followed once, at the lookup.
      {"Dir is a link to the installation",
       [] {
         sim::SetStringValue(kGameKey, "Dir", kDir);
         Installation("D:\\Tolvane\\");
         // The expected result is still the path from the registry, not the link's target.
         sim::AddSymbolicLink("C:\\Games\\Tolvane", "D:\\Tolvane");
       },
       0, kDir},
      // ポ's second byte is '|': part of its character, like any second byte.
      {"a folder named with ポ",
       [] {
         sim::SetStringValue(kGameKey, "Dir", "C:\\\x83\x7C\\");
         Installation("C:\\\x83\x7C\\");
       },
       0, "C:\\\x83\x7C\\"},
      {"rooted on the current folder's drive",
       [] {
         sim::SetStringValue(kGameKey, "Dir", "\\Games\\Tolvane\\");
         Installation(kDir);
       },
       0, "\\Games\\Tolvane\\"},
      {"'/' for its separators",
       [] {
         sim::SetStringValue(kGameKey, "Dir", "C:/Games/Tolvane/");
         Installation(kDir);
       },
       0, "C:/Games/Tolvane/"},
      {"with its save folder",
       [] {
         sim::SetStringValue(kGameKey, "Dir", kDir);
         Installation(kDir);
         sim::AddFolder(kDir + "save");
       },
       0, kDir},
      // Below it nothing is followed: pac and save are the installation's own.
      {"pac is a link to another folder",
       [] {
         sim::SetStringValue(kGameKey, "Dir", kDir);
         sim::AddFile(kDir + "inst.ini");
         sim::AddFolder("C:\\Elsewhere\\pac");
         sim::AddSymbolicLink(kDir + "pac", "C:\\Elsewhere\\pac");
       },
       3, ""},
      {"save is a link to another folder",
       [] {
         sim::SetStringValue(kGameKey, "Dir", kDir);
         Installation(kDir);
         sim::AddFile("C:\\Elsewhere\\saves\\other.sd");
         sim::AddSymbolicLink(kDir + "save", "C:\\Elsewhere\\saves");
       },
       3, ""},
      {"the installation folder open elsewhere without sharing",
       [] {
         sim::SetStringValue(kGameKey, "Dir", kDir);
         Installation(kDir);
         // A complete installation is not enough: the lookup has to hold the folder itself, and a
         // holder that shares nothing prevents that.
         sim::HoldFile("C:\\Games\\Tolvane", sim::kShareNone);
       },
       3, ""},
  };
  // Forms of Dir the system reads other than they look: refused, every one
  // with a whole installation where it seems to lead.
  const char *const odd[][2] = {
      {"a namespace path", "\\\\?\\C:\\Games\\Tolvane\\"},
      {"a device path", "\\\\.\\C:\\Games\\Tolvane\\"},
      {"an NT path", "\\??\\C:\\Games\\Tolvane\\"},
      {"a network path", "\\\\server\\share\\Tolvane\\"},
      {"relative to drive C's own current folder", "C:Games\\Tolvane\\"},
      {"a trailing dot", "C:\\Games\\Tolvane.\\"},
      {"a trailing space", "C:\\Games\\Tolvane \\"},
      {"'..' inside", "C:\\Games\\x\\..\\Tolvane\\"},
      {"'.' inside", "C:\\Games\\.\\Tolvane\\"},
      {"a stream", "C:\\Games\\Tolvane:x\\"},
      {"a wildcard", "C:\\Games\\Tolva*\\"},
      {"the current folder as '.'", "."},
      {"a wildcard first", "*\\Games\\Tolvane\\"},
  };
  for (const auto &form : odd) {
    const std::string dir = form[1];
    // dir is captured by value because the setup runs long after this loop's variables are gone.
    cases.push_back({form[0], [dir] {
                       sim::SetStringValue(kGameKey, "Dir", dir);
                       Installation(kDir);
                       // With C:\work as the current folder, "C:Games\Tolvane\" would lead here.
                       // Having both installations in place means a refusal cannot come from
                       // missing files.
                       Installation("C:\\work\\Games\\Tolvane\\");
                     },
                     3, "", true});
  }
  return cases;
}

class LookupTest : public UpdaterTest {};

class EachRegistryAndFolderCase : public LookupTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(EachRegistryAndFolderCase, Row) {
  RecordProperty("lookup_rows", (int)Cases().size());
  const LookupCase &c = GetParam();
  // Must come before arrange, which builds on an empty machine; rows such as the missing key
  // depend on finding nothing there.
  sim::Reset();
  c.arrange();
  // Taken after arrange, so the comparison at the end shows only what the lookup itself changed.
  auto before = sim::TakeSnapshot();
  char installDir[kPathBufferSize];
  // Leaves no terminator in the buffer, so the empty-Dir rows pass only if the lookup writes one.
  memset(installDir, 'X', sizeof installDir);  // whatever the stack held
  HeldFolders held = {};
  StageOutcome result = LookupInstallation(installDir, &held);
  if (c.error == 0) {
    EXPECT_EQ(kGoOn, result) << c.what;
    EXPECT_EQ(c.installDir, std::string(installDir)) << c.what;
    EXPECT_TRUE(BoxesAre({})) << c.what;
    EXPECT_TRUE(held.installation && held.archives) << c.what;
    // Looks for save under kDir whatever the row's Dir is. This holds because the rows that create
    // a save folder all use kDir; a row with one elsewhere would need another check.
    EXPECT_EQ(sim::Exists(kDir + "save"), held.saves != 0) << c.what;
  } else {
    EXPECT_EQ(kRunEnds, result) << c.what;
    EXPECT_TRUE(BoxesAre({NotInstalledBox(c.error)})) << c.what;
  }
  if (c.unlooked) {
    EXPECT_EQ(0, sim::Calls(sim::Op::kHoldFolder)) << c.what;
  }
  // Called on the failing rows too, so held must start zeroed. It has to precede the handle count,
  // as a successful lookup keeps its folders open.
  ReleaseFolders(&held);
  EXPECT_EQ(0, sim::OpenHandles()) << c.what;
  EXPECT_EQ(before, sim::TakeSnapshot()) << c.what;
}
INSTANTIATE_TEST_SUITE_P(LookupTest, EachRegistryAndFolderCase, ::testing::ValuesIn(Cases()), RowName<LookupCase>);

class AnErrorEndsTheRunWithItsBoxAloneAndExitCodeZero : public LookupTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(AnErrorEndsTheRunWithItsBoxAloneAndExitCodeZero, Row) {
  const LookupCase &c = GetParam();
  // The table is shared with the other suite, so rows that succeed pass here without running
  // anything.
  if (c.error == 0) return;  // no error to end the run
  sim::Reset();
  c.arrange();
  EXPECT_EQ(0, UpdaterMain()) << c.what;
  EXPECT_TRUE(BoxesAre({NotInstalledBox(c.error)})) << c.what;
  EXPECT_EQ(0, sim::OpenHandles()) << c.what;
}
INSTANTIATE_TEST_SUITE_P(LookupTest, AnErrorEndsTheRunWithItsBoxAloneAndExitCodeZero, ::testing::ValuesIn(Cases()), RowName<LookupCase>);

// No installation exists here, so the lookup would fail even if it went looking. The count of
// folder holds is what proves that the length, 250 + 11 + 1 = 262 bytes, was checked first.
TEST_F(LookupTest, TooLongFolderIsRefusedBeforeAnyFileIsLookedAt) {
  sim::SetStringValue(kGameKey, "Dir", Dir(250));
  char installDir[kPathBufferSize];
  HeldFolders held = {};
  EXPECT_EQ(kRunEnds, LookupInstallation(installDir, &held));
  EXPECT_EQ(0, sim::Calls(sim::Op::kHoldFolder));
}

TEST_F(LookupTest, KeyIsOpenedForReadingOnly) {
  MakeInstallation();
  // Comes after MakeInstallation so that the restriction applies to the key already holding Dir.
  // Every bit but the query right is refused, so an open asking for anything broader would fail.
  sim::AddKey(kGameKey, ~PLAT_KEY_QUERY_VALUE);  // refuses everything but reading
  char installDir[kPathBufferSize];
  HeldFolders held = {};
  EXPECT_EQ(kGoOn, LookupInstallation(installDir, &held));
  ReleaseFolders(&held);
}

}  // namespace
