// What a conformance rule sets up around the seam, and reads back from
// beside it: files and folders in a scratch folder of its own, other
// openers, registry values in a key of its own, named objects and windows.
//
// Built twice: on the simulated Windows for the native suite, and on Win32
// for conformance.exe. The rules themselves see only this and the seam.
#ifndef MIRAST_CONFORMANCE_ENV_H
#define MIRAST_CONFORMANCE_ENV_H

#include <string>

namespace env {

// The whole run: a new scratch folder and registry key, then removed with
// all they hold. Begin gives false, with a reason, when it cannot.
bool Begin(std::string *why);
void End();

// Each rule starts on an empty scratch folder and key, and anything it
// holds (files, objects, windows) is let go afterwards.
void BeginRule();
void EndRule();

// What the rules run on, said once in the table's heading.
std::string Describe();
bool UnderWine();
// Wine's version, such as "10.0"; "" when not under Wine.
std::string WineVersion();
// The ANSI code page the A functions read names in.
unsigned AnsiCodePage();
// Whether this account can open a read-only file for writing, as root can
// under Wine: then the rules on read-only files cannot hold.
bool WritesReadOnlyFiles();

// The scratch folder, a full path ending in a backslash.
std::string Dir();
// The scratch key, relative to HKEY_CURRENT_USER.
std::string Key();
// Letters and digits unique to this rule of this run, for object names.
std::string Tag();

// Files, by full path, of any length. A file's attributes of 0 make a
// plain file.
void Folder(const std::string &path);
void File(const std::string &path, const std::string &bytes, unsigned long attributes = 0);
bool Exists(const std::string &path);
std::string Read(const std::string &path);  // "" for none
unsigned long Attributes(const std::string &path);  // of the entry itself
// Links; false where this system will not make one (a reason is given).
bool SymbolicLink(const std::string &path, const std::string &to, std::string *why);
bool HardLink(const std::string &path, const std::string &existing, std::string *why);
// Another program points the symbolic link at path to another place: the
// link removed as itself, and a new one made there to to (none when to is
// empty); false with a reason where it cannot.
bool Relink(const std::string &path, const std::string &to, std::string *why);

// A program that ignores sharing (a Linux one beside Wine) moves the
// folder at from, with all it holds, to the free name to, even while it is
// held; false with a reason where none can (on Windows, none can).
bool MoveIgnoringSharing(const std::string &from, const std::string &to, std::string *why);

// A new folder at path that tells its names' case apart (on Windows, one
// with per-folder case sensitivity; under Wine any folder, a Linux one);
// false with a reason where this system has none.
bool CaseFolder(const std::string &path, std::string *why);
// Whether a folder CaseFolder makes still finds a name in a case no entry
// has, ignoring case, as Wine's lookup does in a Linux folder (and the
// simulation, which plays one); Windows' per-folder case sensitivity
// finds only the exact name.
bool CaseFolderFindsOtherCase();
// A new folder at path by exactly its last name, in a folder that tells
// case apart, even beside one whose name differs only in case.
bool FolderByExactName(const std::string &path, std::string *why);
// A new file in folder whose name is shown with each backslash in it a yen
// sign (U+00A5), made by its UTF-16 name: code page 932 lacks the
// character, and the A calls' best fit shows it as shown, a backslash.
void FileWithYenSigns(const std::string &folder, const std::string &shown, const std::string &bytes = "");

// A folder, with its separator, on a volume of its own with little room
// (at most 1 MiB free), for the rule's files; false with a reason where
// this system has none to give.
bool SmallVolume(std::string *folder, std::string *why);

// Another opener: the file (or folder) is open for reading, granting this sharing,
// until let go (at the latest when the rule ends); 0 when the file's other
// openers refuse it.
enum Share : unsigned { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };
int Hold(const std::string &path, unsigned share);
void LetGo(int hold);
// Whether another program could open the file for writing now, sharing
// everything: its other openers decide.
bool OthersMayWrite(const std::string &path);

// The current folder is Dir() until the rule ends.
void EnterDir();
// Another program renames the entry at from (a folder with all it holds,
// or a file) to to, or deletes a file or an empty folder, as Windows lets
// it; false when refused.
bool Rename(const std::string &from, const std::string &to);
bool Remove(const std::string &path);
// Another program renames a new file of its own, with these bytes, over
// the file at path, replacing it; false when Windows refuses it.
bool Replace(const std::string &path, const std::string &bytes);
// Another program sets a file's attributes, which needs no sharing.
void SetAttributes(const std::string &path, unsigned long attributes);

// Registry values under Key(), stored as given: a string value without its
// terminator stays without one.
void Value(const std::string &name, unsigned long type, const std::string &bytes);
// From now on Key() refuses this access to everyone, and grants all else.
void DenyKeyAccess(unsigned long access);

// Named objects another process holds, and top-level windows by class.
void HoldMutex(const std::string &name);
void HoldEvent(const std::string &name);
void Window(const std::string &className);

}  // namespace env

#endif
