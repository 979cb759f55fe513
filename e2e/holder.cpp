// Test helper, never shipped: plays the other process. It takes hold of
// one thing, tells the runner it has it, and keeps it until told to stop.
//
//   holder READY STOP mutex|event|window HEXNAME
//   holder READY STOP file|file-read PATH
//   holder READY STOP scan PATH none|read|all AFTER MS
//
// Names come as hex so that any byte (a Shift-JIS 0x5C second byte, say)
// reaches the A functions as it stands. READY is created once the thing is
// held; the holder lets go when STOP appears (or after two minutes). "file"
// opens PATH for reading and writing and shares nothing; "file-read" opens
// it for reading and shares reading, as a virus scanner or an indexer does.
// "scan" plays a scanner that opens a file the moment another appears: it
// is ready at once, waits for AFTER to exist, opens PATH for reading with
// that sharing, writes READY.got or READY.refused (with the error) and
// keeps the file MS milliseconds, or until STOP.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

std::string Unhex(const char *hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    out += (char)strtoul(pair, NULL, 16);
  }
  return out;
}

bool Exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

void Touch(const char *path) {
  FILE *f = fopen(path, "wb");
  if (f) fclose(f);
}

}  // namespace

void Write(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
}

int Scan(const char *ready, const char *stop, char **args) {
  const std::string share = args[1];
  const DWORD mode = share == "all"    ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                     : share == "read" ? FILE_SHARE_READ
                                       : 0;
  Touch(ready);
  DWORD start = GetTickCount();
  while (!Exists(args[2]) && !Exists(stop) && GetTickCount() - start < 120000) Sleep(1);
  HANDLE handle = CreateFileA(args[0], GENERIC_READ, mode, NULL, OPEN_EXISTING, 0, NULL);
  const std::string result = std::string(ready) + (handle == INVALID_HANDLE_VALUE ? ".refused" : ".got");
  Write(result, handle == INVALID_HANDLE_VALUE ? std::to_string(GetLastError()) : "");
  if (handle == INVALID_HANDLE_VALUE) return 0;
  const DWORD held = strtoul(args[3], NULL, 10);
  start = GetTickCount();
  while (!Exists(stop) && GetTickCount() - start < held) Sleep(5);
  CloseHandle(handle);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 8 && std::string(argv[3]) == "scan") return Scan(argv[1], argv[2], argv + 4);
  if (argc != 5) return 2;
  const char *ready = argv[1], *stop = argv[2];
  std::string mode = argv[3];
  HANDLE handle = NULL;
  HWND window = NULL;
  if (mode == "mutex") {
    handle = CreateMutexA(NULL, FALSE, Unhex(argv[4]).c_str());
  } else if (mode == "event") {
    handle = CreateEventA(NULL, TRUE, FALSE, Unhex(argv[4]).c_str());
  } else if (mode == "window") {
    static std::string cls = Unhex(argv[4]);
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = cls.c_str();
    if (RegisterClassA(&wc))
      window = CreateWindowA(cls.c_str(), "holder", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL,
                             wc.hInstance, NULL);
  } else if (mode == "file") {
    handle = CreateFileA(argv[4], GENERIC_READ | GENERIC_WRITE, 0 /* no sharing */, NULL,
                         OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) handle = NULL;
  } else if (mode == "file-read") {
    handle = CreateFileA(argv[4], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) handle = NULL;
  } else {
    return 2;
  }
  if (!handle && !window) {
    fprintf(stderr, "holder: could not take %s (%lu)\n", mode.c_str(), GetLastError());
    return 1;
  }
  Touch(ready);
  DWORD start = GetTickCount();
  while (!Exists(stop) && GetTickCount() - start < 120000) {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(20);
  }
  if (window) DestroyWindow(window);
  if (handle) CloseHandle(handle);
  return 0;
}
