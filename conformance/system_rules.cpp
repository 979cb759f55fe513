// The registry, named objects, windows and the boxes' conversion.
#include <stdio.h>
#include <string.h>

#include "conformance/check.h"
#include "platform/platform.h"

namespace {

// ---- Registry: https://learn.microsoft.com/en-us/windows/win32/api/winreg/nf-winreg-regqueryvalueexa ----

const unsigned long kRegSz = 1, kRegBinary = 3, kRegDword = 4;

// Reads a value of the scratch key into room bytes: the status, then the
// type, the size and the bytes on success; what lies past them is left as
// it was ('X').
std::string Query(const char *name, unsigned long room) {
  PlatKey key = 0;
  const long opened = PlatRegOpenCurrentUserKey(env::Key().c_str(), PLAT_KEY_QUERY_VALUE, &key);
  if (opened != 0) return "open: " + std::to_string(opened);
  unsigned char data[64];
  memset(data, 'X', sizeof data);
  unsigned long type = 0, size = room;
  const long status = PlatRegQueryValue(key, name, &type, data, &size);
  std::string out = std::to_string(status);
  if (status == 0) {
    out += ", type " + std::to_string(type) + ", " + std::to_string(size) + " bytes \"";
    for (unsigned long i = 0; i < size + 1 && i < sizeof data; ++i)
      out += data[i] >= 0x20 && data[i] < 0x7F ? std::string(1, (char)data[i]) : "\\" + std::to_string(data[i]);
    out += "\"";
  } else if (status == PLAT_ERROR_MORE_DATA) {
    out += ", " + std::to_string(size) + " bytes needed";
  }
  return out;
}

TEST_F(Rule, RegistryValuesComeBackWithTheirTypeAndSize) {
  ReliedOn("the installation lookup (the Dir value read)");
  env::Value("sz", kRegSz, std::string("C:\\G\\", 5) + '\0');
  env::Value("bin", kRegBinary, "C:\\G\\");
  env::Value("dword", kRegDword, std::string("\x05\0\0\0", 4));
  Expect("a string with its terminator", "0, type 1, 6 bytes \"C:\\G\\\\0X\"", Query("sz", 16));
  Expect("bytes", "0, type 3, 5 bytes \"C:\\G\\X\"", Query("bin", 16));
  Expect("a number", "0, type 4, 4 bytes \"\\5\\0\\0\\0X\"", Query("dword", 16));
  Expect("a missing value", "2", Query("none", 16));
}

// "If the buffer specified by lpData parameter is not large enough to hold
// the data, the function returns ERROR_MORE_DATA and stores the required
// buffer size in the variable pointed to by lpcbData."
TEST_F(Rule, AValueLargerThanTheBufferGivesMoreData) {
  ReliedOn("the installation lookup (a Dir value too long)");
  env::Value("sz", kRegSz, std::string("abcdef", 6) + '\0');
  env::Value("bin", kRegBinary, "abcdef");
  Expect("a string into 4 bytes", "234, 7 bytes needed", Query("sz", 4));
  Expect("bytes into 5", "234, 6 bytes needed", Query("bin", 5));
}

// "If the data has the REG_SZ ... type, the string may not have been stored
// with the proper terminating null characters." It comes back as stored,
// with a terminator added only where the buffer has room for one.
TEST_F(Rule, AnUnterminatedStringComesBackAsStored) {
  ReliedOn("the installation lookup (a Dir value without its terminator)");
  env::Value("sz", kRegSz, "abc");
  Expect("into room to spare", "0, type 1, 3 bytes \"abc\\0\"", Query("sz", 16));
  Expect("into exactly its size", "0, type 1, 3 bytes \"abcX\"", Query("sz", 3));
  // REG_EXPAND_SZ is a string too (https://learn.microsoft.com/en-us/windows/win32/sysinfo/registry-value-types).
  env::Value("expand", 2, "abc");
  Expect("an expandable string, into room to spare", "0, type 2, 3 bytes \"abc\\0\"", Query("expand", 16));
}

// "Key names are not case sensitive", nor are value names: the game's key
// and its Dir value are found however they were written.
// https://learn.microsoft.com/en-us/windows/win32/sysinfo/structure-of-the-registry
TEST_F(Rule, KeyAndValueNamesIgnoreCase) {
  ReliedOn("the installation lookup (the game's key and its Dir value)");
  env::Value("DiR", kRegBinary, "x");
  std::string key = env::Key();
  for (char &c : key)
    if (c >= 'a' && c <= 'z') c = (char)(c - 32);
  PlatKey opened = 0;
  Expect("the key in capitals", "0", std::to_string(PlatRegOpenCurrentUserKey(key.c_str(), PLAT_KEY_QUERY_VALUE, &opened)));
  Expect("the value as \"dir\"", "0, type 3, 1 bytes \"xX\"", Query("dir", 16));
}

// https://learn.microsoft.com/en-us/windows/win32/api/winreg/nf-winreg-regopenkeyexa
TEST_F(Rule, AMissingKeyGives2) {
  ReliedOn("the installation lookup (error No.1)");
  PlatKey key = 0;
  Expect("open a missing key", "2",
         std::to_string(PlatRegOpenCurrentUserKey((env::Key() + "\\none").c_str(), PLAT_KEY_QUERY_VALUE, &key)));
}

// "The function fails if the security descriptor of the key does not
// permit the requested access for the calling process": a key that denies
// some access still opens for the access it grants, and the lookup asks
// only to read values.
// https://learn.microsoft.com/en-us/windows/win32/api/winreg/nf-winreg-regopenkeyexa
// https://learn.microsoft.com/en-us/windows/win32/sysinfo/registry-key-security-and-access-rights
// Seen under Wine 8.0 too, the key's DACL denying KEY_SET_VALUE to everyone.
TEST_F(Rule, AKeyThatDeniesSomeAccessOpensForWhatItGrants) {
  ReliedOn("the installation lookup (the game's key, locked down by an administrator or a tool)");
  env::Value("Dir", kRegBinary, "x");
  env::DenyKeyAccess(0x0002u);  // KEY_SET_VALUE
  PlatKey key = 0;
  Expect("opened for all access", "5",
         std::to_string(PlatRegOpenCurrentUserKey(env::Key().c_str(), PLAT_KEY_ALL_ACCESS, &key)));
  Expect("opened to read values", "0",
         std::to_string(PlatRegOpenCurrentUserKey(env::Key().c_str(), PLAT_KEY_QUERY_VALUE, &key)));
  Expect("its value read", "0, type 3, 1 bytes \"xX\"", Query("Dir", 16));
}

// ---- Named objects: https://learn.microsoft.com/en-us/windows/win32/api/synchapi/nf-synchapi-createmutexa ----

std::string Created(PlatHandle handle) {
  const unsigned long error = PlatGetLastError();
  if (handle) PlatCloseHandle(handle);
  return std::string(handle ? "handle" : "none") + ", " + ErrorText(error);
}

// Names are unique to this run, so that no other program's can clash.
std::string Unique(const char *name) { return "MirastConformance " + env::Tag() + " " + name; }

// "If the mutex is a named mutex and the object existed before this
// function call, the return value is a handle to the existing object, and
// the GetLastError function returns ERROR_ALREADY_EXISTS."
TEST_F(Rule, AMutexNameAlreadyTakenGivesAlreadyExists) {
  ReliedOn("the single-instance guard and the running-game check");
  const std::string name = Unique("m");
  Expect("a new name", "handle, error 0", Created(PlatCreateMutex(name.c_str())));
  env::HoldMutex(name);
  Expect("a name another holds", "handle, error 183", Created(PlatCreateMutex(name.c_str())));
  // Ours closed, theirs stays: the probe closes its handle on the game's.
  Expect("still held once ours is closed", "handle, error 183", Created(PlatCreateMutex(name.c_str())));
  // "The name comparison is case sensitive."
  std::string upper = name;
  for (char &c : upper)
    if (c >= 'a' && c <= 'z') c = (char)(c - 32);
  Expect("the same name in capitals", "handle, error 0", Created(PlatCreateMutex(upper.c_str())));
  // A mutex lasts as long as a handle to it: the probe's own is gone once
  // closed. "Use the CloseHandle function to close the handle. The system
  // closes the handle automatically when the process terminates. The mutex
  // object is destroyed when its last handle has been closed."
  const std::string own = Unique("own");
  Expect("made, then closed", "handle, error 0", Created(PlatCreateMutex(own.c_str())));
  Expect("made again", "handle, error 0", Created(PlatCreateMutex(own.c_str())));
  // The name "can contain any character except the backslash": the
  // instance name's separators are colons.
  const std::string colons = Unique("c::games:tolvane:tolvane.exe");
  Expect("a name with colons", "handle, error 0", Created(PlatCreateMutex(colons.c_str())));
}

// "If lpName matches the name of an existing event, semaphore, waitable
// timer, job, or file-mapping object, the function fails and the
// GetLastError function returns ERROR_INVALID_HANDLE." And the name "can
// contain any character except the backslash character"; one with a
// backslash names a namespace that does not exist.
TEST_F(Rule, AMutexNameOfAnotherKindOrWithABackslashFails) {
  ReliedOn("the running-game check (a name taken by another kind of object)");
  const std::string name = Unique("e");
  env::HoldEvent(name);
  Expect("a name an event holds", "none, error 6", Created(PlatCreateMutex(name.c_str())));
  Expect("a name with a backslash", "none, error 3", Created(PlatCreateMutex((Unique("a") + "\\b").c_str())));
}

// The instance name of a folder with 0x5C second bytes keeps them: as a
// mutex name and as a window class name, its bytes are found as they are.
// No page says it in so many words: it follows from CreateMutexA's names
// (any character but the backslash) and the code page rule above; the
// running-game check of a Japanese folder relies on it.
TEST_F(Rule, AnInstanceNameWithSecondBytesOf0x5C) {
  ReliedOn("the running-game check (the instance name of a Japanese folder)", {kCauseCodePage});
  if (env::AnsiCodePage() != 932) SKIP_RULE("the ANSI code page here is not 932");
  const std::string name = Unique("c::\x83\x5C\x95\x5C:tolvane.exe");  // ソ表
  env::HoldMutex(name);
  Expect("its mutex, held by the game", "handle, error 183", Created(PlatCreateMutex(name.c_str())));
  env::Window(name);
  Expect("its window", "window", PlatFindWindowByClass(name.c_str()) ? "window" : "none");
}

// https://learn.microsoft.com/en-us/windows/win32/api/winuser/nf-winuser-findwindowa
// Class names are atoms, and "string comparisons are not case sensitive":
// https://learn.microsoft.com/en-us/windows/win32/dataxchg/about-atom-tables
TEST_F(Rule, AWindowIsFoundByItsClassName) {
  ReliedOn("the running-game check (the game's window)");
  const std::string name = Unique("w");
  Expect("before the window is made", "none", PlatFindWindowByClass(name.c_str()) ? "window" : "none");
  env::Window(name);
  Expect("a window of that class", "window", PlatFindWindowByClass(name.c_str()) ? "window" : "none");
  std::string lower = name;
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
  Expect("by its name lower-cased", "window", PlatFindWindowByClass(lower.c_str()) ? "window" : "none");
}

}  // namespace

namespace {

// ---- Code page 932 to UTF-16: https://learn.microsoft.com/en-us/windows/win32/api/stringapiset/nf-stringapiset-multibytetowidechar ----

// What PlatCp932ToWide makes of bytes, into room units: the count, then
// each unit in hex; or 0 and the error.
std::string Wide(const char *bytes, int room) {
  PlatWideChar wide[64];
  const int units = PlatCp932ToWide(bytes, wide, room);
  if (units == 0) return "0, error " + std::to_string(PlatGetLastError());
  std::string out = std::to_string(units) + ":";
  char unit[8];
  for (int i = 0; i < units; ++i) {
    snprintf(unit, sizeof unit, " %04X", wide[i]);
    out += unit;
  }
  return out;
}

}  // namespace

// "MB_ERR_INVALID_CHARS: Fail if an invalid input character is encountered"
// (ERROR_NO_UNICODE_TRANSLATION); a buffer too small gives
// ERROR_INSUFFICIENT_BUFFER. The count includes the terminator. Code page
// 932 is converted as itself whatever the system's ANSI code page: 0x5C is
// the backslash, and a second byte of 0x5C stays in its character.
TEST_F(Rule, CodePage932ConvertsToUtf16WhateverTheAnsiCodePage) {
  ReliedOn("every box (its caption and text, shown as UTF-16)");
  Expect("ASCII", "4: 0076 0031 005C 0000", Wide("v1\\", 8));
  Expect("two characters with second bytes of 0x5C", "3: 30BD 8868 0000", Wide("\x83\x5C\x95\x5C", 8));
  Expect("a full stop and a line end", "4: 3002 000D 000A 0000", Wide("\x81\x42\r\n", 8));
  Expect("a lead byte without its second", "0, error 1113", Wide("a\x83", 8));
  Expect("a buffer one unit short", "0, error 122", Wide("\x83\x5C\x95\x5C", 2));
}
