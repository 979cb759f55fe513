// The table of checks, and the suite's entry point.
#include "conformance/check.h"

#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <vector>

#include "platform/platform.h"

namespace {

struct Row {
  std::string rule, what, expected, actual, verdict;
};
std::vector<Row> rows;
int checks = 0, differences = 0, skipped = 0;
std::set<std::string> wineDifferencesSeen;  // declared differences that applied

std::string CurrentRule() {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "";
}

std::string Pad(const std::string &s, size_t width) {
  return s.size() < width ? s + std::string(width - s.size(), ' ') : s + " ";
}

// A rule's name as a heading, then a line for each of its checks; a value
// too long for its column runs on rather than being cut.
void Print(const Row &r) {
  static std::string lastRule;
  if (r.rule != lastRule) {
    printf("%s\n", r.rule.c_str());
    lastRule = r.rule;
  }
  printf("  %s%s%s%s\n", Pad(r.what, 44).c_str(), Pad(r.expected, 24).c_str(), Pad(r.actual, 24).c_str(),
         r.verdict.c_str());
  fflush(stdout);
}

// Prints each rule's rows as it ends, and the count at the end.
class Table : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest &) override {
    printf("Windows rules the updater relies on, on %s\n\n", env::Describe().c_str());
    printf("  %s%s%s%s\n", Pad("check", 44).c_str(), Pad("expected", 24).c_str(), Pad("actual", 24).c_str(),
           "verdict");
    printf("%s\n", std::string(104, '-').c_str());
  }
  void OnTestPartResult(const ::testing::TestPartResult &result) override {
    if (result.failed())
      printf("  %s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
             result.message());
  }
  void OnTestEnd(const ::testing::TestInfo &) override {
    for (const Row &r : rows) Print(r);
    rows.clear();
  }
  void OnTestProgramEnd(const ::testing::UnitTest &unit) override {
    // scripts/figures reads this line.
    printf("\n%d rules, %d checks: %d differ, %d skipped, %d declared Wine differences applied; %s\n",
           unit.test_to_run_count(), checks, differences, skipped, (int)wineDifferencesSeen.size(),
           differences || unit.failed_test_count() ? "FAILED" : "all as expected");
  }
};

class Scratch : public ::testing::Environment {
  void SetUp() override {
    std::string why;
    if (!env::Begin(&why)) {
      fprintf(stderr, "conformance: cannot begin: %s\n", why.c_str());
      exit(2);
    }
  }
  void TearDown() override { env::End(); }
};

}  // namespace

std::string ErrorText(unsigned long error) {
  char text[32];
  snprintf(text, sizeof text, "error %lu", error);
  return text;
}

std::string Outcome(int ok) { return ok ? "1" : "0, " + ErrorText(PlatGetLastError()); }

std::string AttributesText(unsigned long attributes) {
  if (attributes == PLAT_INVALID_FILE_ATTRIBUTES) return "none, " + ErrorText(PlatGetLastError());
  char text[16];
  snprintf(text, sizeof text, "0x%02lX", attributes);
  return text;
}

void Expect(const std::string &what, const std::string &windows, const std::string &actual) {
  const bool same = windows == actual;
  ++checks;
  if (!same) ++differences;
  rows.push_back(Row{CurrentRule(), what, windows, actual, same ? "ok" : "DIFFERS"});
  EXPECT_EQ(windows, actual) << what;
}

void Expect(const std::string &what, const std::string &windows, const WineDifference &difference,
            const std::string &wine, const std::string &actual) {
  const bool underWine = env::UnderWine();
  const std::string expected = underWine ? wine : windows;
  const bool same = expected == actual;
  ++checks;
  if (!same) ++differences;
  if (underWine) wineDifferencesSeen.insert(difference.what);
  std::string verdict = same ? "ok" : "DIFFERS";
  if (underWine) verdict += std::string(" (Wine differs: ") + difference.what + ")";
  rows.push_back(Row{CurrentRule(), what, expected, actual, verdict});
  EXPECT_EQ(expected, actual) << what;
}

void NoteSkipped(const std::string &why) {
  ++skipped;
  rows.push_back(Row{CurrentRule(), "-", "-", "-", "skipped: " + why});
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::TestEventListeners &listeners = ::testing::UnitTest::GetInstance()->listeners();
  // The table stands in for gtest's own lines, but for its failures.
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new Table);
  ::testing::AddGlobalTestEnvironment(new Scratch);
  return RUN_ALL_TESTS();
}
