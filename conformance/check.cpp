// The table of checks, and the suite's entry point.
#include "conformance/check.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"

namespace {

struct Row {
  std::string what, windows, wine, actual, verdict;
};
// A rule's reliance, rows and failures, printed together when it ends.
struct RuleReport {
  std::string name, stage, causes, meaning;
  std::vector<Row> rows;
  std::vector<std::string> failures;
  bool differs = false;
};
RuleReport current;
std::vector<RuleReport> differing;   // for the summary at the end
std::vector<std::string> tsv;  // every row, for --tsv
const char *tsvPath = 0;
int checks = 0, differences = 0, skipped = 0;
// Each declared Wine difference this run met, by what it is: how many of
// its checks showed Wine's result and how many Windows'.
struct Met {
  const WineDifference *difference;
  int shown, mended;
};
std::map<std::string, Met> wineDifferencesMet;

std::string CurrentRule() {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "";
}

// The error codes the rules meet, by name, as Microsoft's system error
// codes page names them.
const char *ErrorName(unsigned long error) {
  switch (error) {
    case PLAT_ERROR_SUCCESS: return "ERROR_SUCCESS";
    case PLAT_ERROR_FILE_NOT_FOUND: return "ERROR_FILE_NOT_FOUND";
    case PLAT_ERROR_PATH_NOT_FOUND: return "ERROR_PATH_NOT_FOUND";
    case PLAT_ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
    case PLAT_ERROR_INVALID_HANDLE: return "ERROR_INVALID_HANDLE";
    case PLAT_ERROR_NOT_ENOUGH_MEMORY: return "ERROR_NOT_ENOUGH_MEMORY";
    case PLAT_ERROR_NOT_SAME_DEVICE: return "ERROR_NOT_SAME_DEVICE";
    case PLAT_ERROR_NO_MORE_FILES: return "ERROR_NO_MORE_FILES";
    case PLAT_ERROR_SHARING_VIOLATION: return "ERROR_SHARING_VIOLATION";
    case PLAT_ERROR_NOT_SUPPORTED: return "ERROR_NOT_SUPPORTED";
    case PLAT_ERROR_INVALID_PARAMETER: return "ERROR_INVALID_PARAMETER";
    case PLAT_ERROR_INSUFFICIENT_BUFFER: return "ERROR_INSUFFICIENT_BUFFER";
    case PLAT_ERROR_INVALID_NAME: return "ERROR_INVALID_NAME";
    case PLAT_ERROR_FILE_EXISTS: return "ERROR_FILE_EXISTS";
    case PLAT_ERROR_DISK_FULL: return "ERROR_DISK_FULL";
    case PLAT_ERROR_DIR_NOT_EMPTY: return "ERROR_DIR_NOT_EMPTY";
    case PLAT_ERROR_ALREADY_EXISTS: return "ERROR_ALREADY_EXISTS";
    case PLAT_ERROR_FILENAME_EXCED_RANGE: return "ERROR_FILENAME_EXCED_RANGE";
    case PLAT_ERROR_MORE_DATA: return "ERROR_MORE_DATA";
    case PLAT_ERROR_STOPPED_ON_SYMLINK: return "ERROR_STOPPED_ON_SYMLINK";
    case PLAT_ERROR_NO_UNICODE_TRANSLATION: return "ERROR_NO_UNICODE_TRANSLATION";
    default: return 0;
  }
}

// A value as a tester reads it: "error 5" as "ERROR_ACCESS_DENIED (5)".
std::string Readable(const std::string &value) {
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    if (value.compare(i, 6, "error ") == 0 && i + 6 < value.size() && isdigit((unsigned char)value[i + 6])) {
      size_t j = i + 6;
      while (j < value.size() && isdigit((unsigned char)value[j])) ++j;
      const unsigned long code = strtoul(value.substr(i + 6, j - i - 6).c_str(), 0, 10);
      const char *name = ErrorName(code);
      out += name ? std::string(name) + " (" + value.substr(i + 6, j - i - 6) + ")" : value.substr(i, j - i);
      i = j;
    } else {
      out += value[i++];
    }
  }
  return out;
}

// The report fits a console of 120 columns: check, Windows, Wine, here,
// the verdict, each wrapped within its width.
const size_t kReportWidth = 120;
const size_t kWidths[] = {24, 25, 25, 25, 15};

// Cuts text into lines of at most width bytes, at a space where it can;
// a code page 932 character is never cut in two.
std::vector<std::string> Lines(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (text.size() - from > width) {
    size_t cut = from + width;
    size_t space = text.rfind(' ', cut);
    if (space != std::string::npos && space > from) cut = space;
    else
      for (size_t k = from; k < from + width;) {  // step over double-byte characters
        const unsigned char c = (unsigned char)text[k];
        const size_t step = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
        if (k + step > from + width) {
          cut = k;
          break;
        }
        k += step;
      }
    lines.push_back(text.substr(from, cut - from));
    from = cut;
    while (from < text.size() && text[from] == ' ') ++from;
  }
  lines.push_back(text.substr(from));
  return lines;
}

std::string Pad(const std::string &s, size_t width) {
  return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}

// Columns side by side, each wrapped within its width.
void PrintColumns(const std::vector<std::string> &cells) {
  std::vector<std::vector<std::string>> wrapped;
  size_t height = 1;
  for (size_t c = 0; c < cells.size(); ++c) {
    wrapped.push_back(Lines(cells[c], kWidths[c]));
    if (wrapped.back().size() > height) height = wrapped.back().size();
  }
  for (size_t line = 0; line < height; ++line) {
    std::string out = "  ";
    for (size_t c = 0; c < wrapped.size(); ++c) {
      const std::string part = line < wrapped[c].size() ? wrapped[c][line] : "";
      out += Pad(part, kWidths[c]) + " ";
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    printf("%s\n", out.c_str());
  }
}

// Free text, wrapped within the report's width, each line after the first
// indented two more.
void PrintWrapped(const std::string &indent, const std::string &text) {
  bool first = true;
  for (const std::string &line : Lines(text, kReportWidth - indent.size() - 2)) {
    printf("%s%s%s\n", indent.c_str(), first ? "" : "  ", line.c_str());
    first = false;
  }
}

std::string Tsv(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    if (c == '\t' || c == '\n') c = ' ';
  return out;
}

// A rule's heading, its reliance, its checks, then any failure's detail.
void PrintRule(const RuleReport &r) {
  printf("\n%s\n", r.name.c_str());
  if (!r.stage.empty()) PrintWrapped("  ", "relied on by: " + r.stage);
  if (!r.rows.empty()) PrintColumns({"check", "Windows", "Wine", "here", "verdict"});
  for (const Row &row : r.rows) {
    PrintColumns({row.what, Readable(row.windows), Readable(row.wine), Readable(row.actual), row.verdict});
    tsv.push_back(Tsv(r.name) + "\t" + Tsv(r.stage) + "\t" + Tsv(row.what) + "\t" + Tsv(Readable(row.windows)) +
                  "\t" + Tsv(Readable(row.wine)) + "\t" + Tsv(Readable(row.actual)) + "\t" + Tsv(row.verdict));
  }
  for (const std::string &failure : r.failures) PrintWrapped("  ", failure);
  fflush(stdout);
}

// Whether versions, as "8.0, 10.0", lists this Wine's version.
bool Lists(const char *versions, const std::string &version) {
  std::string list = std::string(", ") + versions + ",";
  return !version.empty() && list.find(", " + version + ",") != std::string::npos;
}

// Under Wine, each declared difference met: whether it showed here, and
// whether that is what its declaration says of this Wine's version.
void PrintWineDifferences() {
  if (wineDifferencesMet.empty()) return;
  const std::string version = env::WineVersion();
  printf("\nDeclared Wine differences on Wine %s:\n", version.c_str());
  for (const auto &m : wineDifferencesMet) {
    const Met &met = m.second;
    const bool listed = Lists(met.difference->versions, version);
    std::string state;
    if (!met.mended)
      state = "shows";
    else if (!met.shown)
      state = "no longer shows: this Wine gives Windows' result";
    else
      state = "shows in " + std::to_string(met.shown) + " of " + std::to_string(met.shown + met.mended) + " checks";
    std::string declared = std::string("declared for Wine ") + met.difference->versions;
    if (met.shown && !listed) declared += "; shows under " + version + " too: add it in conformance/wine.cpp";
    if (!met.shown && listed) declared += "; " + version + " no longer shows it: take it out in conformance/wine.cpp";
    PrintWrapped("  ", m.first + ": " + state + " (" + declared + ")");
  }
}

// The declared Wine differences that showed here, in one check at least.
int Applied() {
  int applied = 0;
  for (const auto &m : wineDifferencesMet)
    if (m.second.shown) ++applied;
  return applied;
}

// Prints each rule as it ends, and at the end the count and what each
// difference means for the updater.
class Table : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest &) override {
    printf("Windows rules the updater relies on, on %s\n", env::Describe().c_str());
    printf("Each check: the result Windows' documentation gives, Wine's where it is known to differ,\n"
           "and this machine's.\n");
  }
  void OnTestStart(const ::testing::TestInfo &) override {
    current = RuleReport();
    current.name = CurrentRule();
  }
  void OnTestPartResult(const ::testing::TestPartResult &result) override {
    if (!result.failed()) return;
    current.differs = true;
    // A check that differs shows in its row; anything else, with where.
    const std::string file = result.file_name() ? result.file_name() : "?";
    if (file.size() >= 9 && file.compare(file.size() - 9, 9, "check.cpp") == 0) return;
    std::string message = Readable(result.message());
    for (char &c : message)
      if (c == '\n') c = ' ';
    current.failures.push_back("failed at " + file + ":" + std::to_string(result.line_number()) + ": " + message);
  }
  void OnTestEnd(const ::testing::TestInfo &) override {
    PrintRule(current);
    if (current.differs) differing.push_back(current);
  }
  void OnTestProgramEnd(const ::testing::UnitTest &unit) override {
    // scripts/figures reads this line.
    printf("\n%d rules, %d checks: %d differ, %d skipped, %d declared Wine differences applied; %s\n",
           unit.test_to_run_count(), checks, differences, skipped, Applied(),
           differences || unit.failed_test_count() ? "FAILED" : "all as expected");
    PrintWineDifferences();
    if (!differing.empty()) {
      printf("\nWhat the differences mean for the updater:\n");
      for (const RuleReport &r : differing) {
        PrintWrapped("  ", r.name);
        PrintWrapped("    ", "relied on by: " + (r.stage.empty() ? std::string("-") : r.stage));
        PrintWrapped("    ", "usual causes: " + (r.causes.empty() ? std::string("-") : r.causes));
        PrintWrapped("    ", "for a player: " + r.meaning);
        PrintWrapped("    ", std::string("stops a release: ") +
                                 (r.causes.empty() ? "yes" : "yes, unless this machine is one of the usual causes: "
                                                             "then check on one that is not"));
      }
    }
    if (tsvPath) {
      FILE *f = fopen(tsvPath, "wb");
      if (!f) {
        printf("conformance: cannot write %s\n", tsvPath);
        return;
      }
      fputs("rule\trelied on by\tcheck\tWindows\tWine\there\tverdict\n", f);
      for (const std::string &line : tsv) fprintf(f, "%s\n", line.c_str());
      fclose(f);
      printf("the results are in %s\n", tsvPath);
    }
  }
};

class Scratch : public ::testing::Environment {
  void SetUp() override {
    std::string why;
    if (!env::Begin(&why)) {
      fprintf(stderr, "conformance: cannot begin: %s\n", why.c_str());
      exit(2);
    }
    if (env::WritesReadOnlyFiles())
      printf("\nNOTE: this account writes read-only files (root under Wine, or an account with backup\n"
             "rights): rules that rest on read-only files may differ here. Run it as an ordinary user.\n");
  }
  void TearDown() override { env::End(); }
};

}  // namespace

const char kCauseNotNtfs[] =
    "the scratch folder is not on NTFS (FAT32 and exFAT keep no links, no file indexes, no final paths)";
const char kCauseOldWindows[] = "Windows before Vista, which knows fewer of the calls on an open file's handle";
const char kCauseLinksRefused[] =
    "links could not be made here (they need administrator rights or developer mode)";
const char kCauseSecurity[] =
    "security software holding the scratch files, or rights beyond a user's (run as administrator, or as "
    "root under Wine)";
const char kCauseCodePage[] = "an ANSI code page other than 932 (Japanese)";
const char kCauseNoCaseFolders[] =
    "no folder here tells case apart (on Windows, per-folder case sensitivity needs Windows 10 1803 or later and "
    "may be turned off)";

// What a rule that differs means for a player, by the stage that relies on
// it: the first entry its words begin with, the longer names first.
const struct {
  const char *stage;
  const char *meaning;
} kMeanings[] = {
    {"every box", "the boxes could be unreadable, the two questions among them"},
    {"every path under a Japanese folder name",
     "an installation under a Japanese folder name could not be updated, or be updated wrongly"},
    {"the installation lookup", "a good installation could be refused with an error box, or another folder "
                                "taken for it"},
    {"the install", "a game file could be left old, cut short, read-only or replaced by other bytes, or a file "
                    "outside the game written"},
    {"the purge", "a save could be left behind, or a file that is no save deleted"},
    {"the package check", "a good package could be refused, or one other than the release's installed"},
    {"the archive-open test", "the update could run while the game runs, or be refused while it does not"},
    {"the running-game check", "the update could run while the game runs, or be refused while it does not"},
    {"the single-instance guard", "two updaters could run at once, or the game be taken for one"},
    {"the lookup", "a good installation could be refused with an error box, or another folder taken for it"},
};

void ReliedOn(const char *stage, std::initializer_list<const char *> causes) {
  current.stage = stage;
  current.meaning.clear();
  for (const auto &m : kMeanings)
    if (current.meaning.empty() && strncmp(stage, m.stage, strlen(m.stage)) == 0) current.meaning = m.meaning;
  // Every rule says what its difference would mean for a player.
  EXPECT_FALSE(current.meaning.empty()) << "no meaning for a player for the stage \"" << stage << "\"";
  current.causes.clear();
  for (const char *cause : causes) current.causes += (current.causes.empty() ? "" : "; ") + std::string(cause);
}

std::string ErrorText(unsigned long error) {
  char text[32];
  snprintf(text, sizeof text, "error %lu", error);
  return text;
}

std::string YesNo(bool yes) { return yes ? "yes" : "no"; }

std::string Holding(PlatFolder folder) {
  if (!folder) return "none, " + ErrorText(PlatGetLastError());
  PlatReleaseFolder(folder);
  return "held";
}

std::string Outcome(int ok) { return ok ? "1" : "0, " + ErrorText(PlatGetLastError()); }

std::string AttributesText(unsigned long attributes) {
  if (attributes == PLAT_INVALID_FILE_ATTRIBUTES) return "none, " + ErrorText(PlatGetLastError());
  char text[16];
  snprintf(text, sizeof text, "0x%02lX", attributes);
  return text;
}

// A check that differs is counted and marked here; its failure's detail is
// kept brief, since the row shows both values.
void Expect(const std::string &what, const std::string &windows, const std::string &actual) {
  const bool same = windows == actual;
  ++checks;
  if (!same) ++differences;
  current.rows.push_back(Row{what, windows, "", actual, same ? "ok" : "DIFFERS"});
  EXPECT_TRUE(same) << what;
}

void Expect(const std::string &what, const std::string &windows, const WineDifference &difference,
            const std::string &wine, const std::string &actual) {
  const bool underWine = env::UnderWine();
  // A Wine that mended the difference gives Windows' result, which is as good.
  const bool asWine = underWine && wine == actual;
  const bool same = asWine || windows == actual;
  ++checks;
  if (!same) ++differences;
  std::string verdict = same ? "ok" : "DIFFERS";
  if (underWine && same) {
    Met &met = wineDifferencesMet.emplace(difference.what, Met{&difference, 0, 0}).first->second;
    ++(asWine ? met.shown : met.mended);
    verdict += std::string(asWine ? " (as Wine: " : " (as Windows, Wine's difference not showing: ") +
               difference.what + ")";
  } else {
    verdict += std::string(" (Wine ") + difference.versions + ": " + difference.what + ")";
  }
  current.rows.push_back(Row{what, windows, wine, actual, verdict});
  EXPECT_TRUE(same) << what;
}

namespace {
std::map<std::string, PlatFolder> heldFolders;  // by names below the scratch folder, or "@" and a path
}  // namespace

namespace {
// Where the last name of names begins: past its last separator, a second
// byte of 0x5C in code page 932 being none.
size_t LastName(const std::string &names) {
  const bool dbcs = env::AnsiCodePage() == 932;
  size_t last = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const unsigned char c = (unsigned char)names[i];
    if (c == '\\') last = i + 1;
    else if (dbcs && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))) ++i;
  }
  return last;
}

// A folder the rule needs and cannot have: the rule cannot go on, and says
// so as its failure.
PlatFolder Kept(const std::string &key, PlatFolder held, const std::string &what) {
  if (!held) throw std::runtime_error("the folder " + what + " cannot be held: error " +
                                      std::to_string(PlatGetLastError()));
  heldFolders[key] = held;
  return held;
}
}  // namespace

PlatFolder Rule::Held(const std::string &names) {
  auto it = heldFolders.find(names);
  if (it != heldFolders.end()) return it->second;
  if (names.empty()) return Kept(names, PlatHoldFolder(env::Dir().c_str()), env::Dir());
  const size_t name = LastName(names);
  PlatFolder above = Held(name ? names.substr(0, name - 1) : "");
  return Kept(names, PlatHoldFolderIn(above, names.substr(name).c_str()), env::Dir() + names);
}

PlatFolder Rule::HeldAt(const std::string &path) {
  auto it = heldFolders.find("@" + path);
  if (it != heldFolders.end()) return it->second;
  return Kept("@" + path, PlatHoldFolder(path.c_str()), path);
}

void Rule::LetGoOfFolders() {
  for (auto &f : heldFolders)
    if (f.second) PlatReleaseFolder(f.second);
  heldFolders.clear();
}

void NoteSkipped(const std::string &why) {
  ++skipped;
  current.rows.push_back(Row{"-", "-", "", "-", "skipped: " + why});
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Our own flag, left after GoogleTest took its: where to write the rows.
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], "--tsv") == 0) tsvPath = argv[i + 1];
  ::testing::TestEventListeners &listeners = ::testing::UnitTest::GetInstance()->listeners();
  // The table stands in for gtest's own lines, but for its failures.
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new Table);
  ::testing::AddGlobalTestEnvironment(new Scratch);
  return RUN_ALL_TESTS();
}
