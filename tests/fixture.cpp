/*
 * Lays out a simulated machine for each test and, once the updater has run, compares the boxes and
 * files it left with what was expected. Contents derives old and new bytes from kPackageFiles, and
 * MakeInstallation and MakePackage write them out by the same index. RunUpdateShows runs the
 * updater and leaves the comparison of boxes to BoxesAre. The manifest is state shared between
 * tests: SetManifest stores a pointer and BuiltInManifest hands it back. ManifestOfPackage hashes
 * what the simulated machine holds, so the package must be in place first.
 */
#include "tests/fixture.h"

#include <iconv.h>
#include <string.h>
#include <openssl/sha.h>

#include "common/constants.h"
#include "driver/updater.h"
#include "platform/platform.h"

#include <stdexcept>

// The extern declaration in the header gives this const external linkage; without that include it
// would be local to this file.
const char kGameKey[] = "Software\\VELDRAK\\tolvane";

namespace {
// The bytes of the files the tests name; any other file of the list has
// "new " or "old " and its name, as the kit gives it.
struct Bytes {
  const char *target, *fresh, *old;
};
const Bytes kNamedBytes[] = {{"inst.ini", "new ini", "old ini"},
                             {"pac\\bn.mra", "new bn", "old bn"},
                             {"pac\\update1.mra", "new update1", "old update1"}};

std::vector<std::string> Contents(bool fresh) {
  std::vector<std::string> contents;
  for (const PackageFile &file : kPackageFiles) {
    std::string bytes = std::string(fresh ? "new " : "old ") + file.target;
    for (const Bytes &b : kNamedBytes)
      if (strcmp(b.target, file.target) == 0) bytes = fresh ? b.fresh : b.old;
    contents.push_back(bytes);
  }
  return contents;
}
}  // namespace

// Both lists are filled during static initialisation, so test bodies can use them, but a static
// initialiser in another source file can't count on their being ready.
const std::vector<std::string> kNewContent = Contents(true);
const std::vector<std::string> kOldContent = Contents(false);

bool InstalledBefore(const PackageFile &file) { return file.role != kRoleUpdateArchive; }

int FileOfRole(PackageRole role) {
  for (int i = 0; i < kPackageFileCount; ++i)
    if (kPackageFiles[i].role == role) return i;
  // No file has the role: a caller must rule out -1 before using the result as an index.
  return -1;
}
const char kInstallDir[] = "C:\\Games\\Tolvane\\";

std::string Cp932(const std::string &utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == (iconv_t)-1) throw std::runtime_error("iconv has no CP932");
  // iconv takes a non-const source pointer, hence the copy.
  std::string in = utf8;
  // A character takes at most two bytes in CP932, so twice the UTF-8 length is always room enough.
  std::string out(in.size() * 2 + 16, '\0');
  char *src = &in[0];
  char *dst = &out[0];
  size_t srcLeft = in.size();
  size_t dstLeft = out.size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  // Closed before the result is looked at, so the descriptor is released on the throwing path too.
  iconv_close(cd);
  if (r == (size_t)-1) throw std::runtime_error("text not in CP932: " + utf8);
  // Cuts off the unused tail: "エラー" is 9 bytes in, the buffer 34, 28 are left over, and 6 remain.
  out.resize(out.size() - dstLeft);
  return out;
}

// The boxes byte for byte, but for the product's title and version, put in
// from its constants: the next update changes them in one place.
namespace {
const char kNotInstalled[] =
    GameTitle " が正常にインストールされていません\nインストール後、実行してください";
const unsigned kOk = 0x00;
// The Yes/No buttons (0x04) and the information icon (0x40) of MessageBox.
const unsigned kYesNoInfo = 0x44;
}  // namespace

ExpectedBox NotInstalledBox(int number) {
  return {"エラー No." + std::to_string(number), kNotInstalled, kOk};
}
ExpectedBox GameRunningBox() {
  return {"エラー", GameTitle " が起動中です。\n一旦終了させてください。", kOk};
}
ExpectedBox ArchiveLockedBox() {
  return {"エラー", GameTitle " が起動している可能性があります\n終了後、もう一度実行してください", kOk};
}
ExpectedBox PackageIncompleteBox() {
  return {"エラー",
          "アップデートファイル自体のデータが揃っていないか、または破損しています。\n"
          "お手数をおかけいたしますがもう一度ダウンロードし直してみてください。",
          kOk};
}
ExpectedBox FirstConfirmBox() {
  // Line breaks here are partly \r\n and partly a bare \n; BoxesAre compares bytes, so evening
  // them out changes what is expected.
  return {GameTitle " アップデート",
          GameTitle " のインストールデータを検出しました。\r\n\r\n"
          "これから ver" TargetVersion " へのアップデートをおこないます。\r\n"
          "ゲームを起動している場合は、一旦ゲームを終了させておいてください。\r\n\r\n"
          "※ご注意※\n"
          "以前のセーブデータおよびクリア情報等は自動的に消去されます。\r\n"
          "大変ご迷惑をおかけいたしますが、ご了承くださいませ。",
          kYesNoInfo};
}
ExpectedBox SecondConfirmBox() {
  return {GameTitle " アップデート",
          "ver" TargetVersion " へアップデート処理を開始します。よろしいですか？\r\n\r\n"
          "アップデート処理には数十秒～数分程かかりますので\r\n"
          "完了メッセージが表示されるまで、そのままでお待ちください。",
          kYesNoInfo};
}
ExpectedBox CancelBox() { return {"中断", "アップデート処理をキャンセルしました。", kOk}; }
ExpectedBox SuccessBox() {
  return {"完了",
          "ver" TargetVersion " にアップデート成功しました。\r\n\r\n"
          "ゲームを起動して、タイトルバーに「ver" TargetVersion "」と表示されているかご確認ください。",
          kOk};
}
ExpectedBox CopyFailedBox() {
  return {"失敗", "一部ファイルがコピー出来ませんでした。\n\n読み取り専用属性になっている可能性があります。",
          kOk};
}

::testing::AssertionResult BoxesAre(const std::vector<ExpectedBox> &expected) {
  // The counts are compared first, so the loop can index both lists with one i.
  const std::vector<sim::Box> &shown = sim::Boxes();
  if (shown.size() != expected.size())
    return ::testing::AssertionFailure()
           << shown.size() << " boxes shown, " << expected.size() << " expected";
  for (size_t i = 0; i < shown.size(); ++i) {
    const sim::Box &box = shown[i];
    if (box.caption != Cp932(expected[i].caption))
      return ::testing::AssertionFailure() << "box " << i << ": caption differs, want "
                                           << expected[i].caption;
    if (box.text != Cp932(expected[i].text))
      return ::testing::AssertionFailure() << "box " << i << ": text differs, want "
                                           << expected[i].text;
    if (box.style != expected[i].style)
      return ::testing::AssertionFailure() << "box " << i << ": style " << box.style;
    if (box.owner != nullptr) return ::testing::AssertionFailure() << "box " << i << " has an owner";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RunUpdateShows(const std::vector<ExpectedBox> &expected) {
  const int result = RunUpdate();
  ::testing::AssertionResult boxes = BoxesAre(expected);
  if (!boxes) return boxes;
  // The last expected box decides the result wanted; no other box built here has the success
  // caption. An empty list wants -1.
  const bool succeeded = !expected.empty() && expected.back().caption == SuccessBox().caption;
  if (result != (succeeded ? 0 : -1))
    return ::testing::AssertionFailure() << "RunUpdate gave " << result;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult InstallationFilesWhole(const sim::Snapshot &before,
                                                  const std::string &dir) {
  for (const PackageFile &file : kPackageFiles) {
    const std::string target = dir + file.target;
    // Read at the time of the check, so the package must still hold the bytes the run was given.
    const std::string fresh = sim::Content(file.source);
    auto old = before.find(target);
    const bool existed = old != before.end();
    if (!sim::Exists(target)) {
      if (existed) return ::testing::AssertionFailure() << target << " is missing";
      continue;
    }
    const std::string now = sim::Content(target);
    // The old bytes count only for a file that existed; testing existed first also keeps old from
    // being dereferenced at end().
    if (now != fresh && !(existed && now == old->second.content))
      return ::testing::AssertionFailure() << target << " is neither old nor new: \"" << now << "\"";
  }
  return ::testing::AssertionSuccess();
}

bool TemporaryLeft(const std::string &dir) {
  for (const PackageFile &file : kPackageFiles)
    if (sim::Exists(dir + file.temporary)) return true;
  return false;
}

namespace {
// Only the pointer is kept, so a manifest must outlive its use by the updater.
const PackageManifest *builtIn = nullptr;
// One buffer serves every call, so a second ManifestOfPackage also alters a manifest already set
// from the first.
PackageManifest ofPackage;
}  // namespace

const PackageManifest *BuiltInManifest(void) { return builtIn; }
void SetManifest(const PackageManifest *manifest) { builtIn = manifest; }

const PackageManifest *ManifestOfPackage() {
  // Copies the field's full size without looking for a terminator, so kPackageManifestTag must be
  // at least that long.
  memcpy(ofPackage.tag, kPackageManifestTag, sizeof ofPackage.tag);
  for (int i = 0; i < kPackageFileCount; ++i) {
    const std::string content = sim::Content(kPackageFiles[i].source);
    ofPackage.files[i].size = content.size();
    SHA256((const unsigned char *)content.data(), content.size(), ofPackage.files[i].sha256);
  }
  return &ofPackage;
}

void UpdaterTest::SetUp() {
  sim::Reset();
  // The pointer lives outside the simulated machine; left alone, it would carry over from the test
  // before.
  SetManifest(nullptr);
}

void UpdaterTest::TearDown() {
  // Counted before Reset, while the run's blocks can still be seen; EXPECT lets the Reset below
  // happen even on failure.
  EXPECT_EQ(0, sim::LiveAllocations()) << "heap blocks left behind";
  sim::Reset();
}

void UpdaterTest::MakeInstallation(const std::string &dir) {
  sim::SetStringValue(kGameKey, "Dir", dir);
  for (int i = 0; i < kPackageFileCount; ++i)
    if (InstalledBefore(kPackageFiles[i])) sim::AddFile(dir + kPackageFiles[i].target, kOldContent[i]);
  sim::AddFile(dir + "save\\save01.sd", "s1");
  // Upper case, unlike the first save: matching ".sd" by exact case would leave this one behind.
  sim::AddFile(dir + "save\\SAVE02.SD", "s2");
}

void UpdaterTest::MakePackage() {
  for (int i = 0; i < kPackageFileCount; ++i) sim::AddFile(kPackageFiles[i].source, kNewContent[i]);
}

void UpdaterTest::ArrangeTypical() {
  // Makes repeated calls within one test start afresh, as tests looping over several cases do.
  sim::Reset();
  MakeInstallation();
  MakePackage();
  // Must follow MakePackage, whose files it hashes. A test that changes a package file afterwards
  // has to set the manifest again, or the recorded size and hash no longer fit.
  SetManifest(ManifestOfPackage());
  sim::ScriptAnswers({PLAT_IDYES, PLAT_IDYES});
}
