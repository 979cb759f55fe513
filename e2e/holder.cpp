// Test helper, never shipped: plays the other process. It takes hold of
// one thing, tells the runner it has it, and keeps it until told to stop.
//
//   holder READY STOP mutex|event|window HEXNAME
//   holder READY STOP file|file-read PATH
//
// Names come as hex so that any byte (a Shift-JIS 0x5C second byte, say)
// reaches the A functions as it stands. READY is created once the thing is
// held; the holder lets go when STOP appears (or after two minutes). "file"
// opens PATH for reading and writing and shares nothing; "file-read" opens
// it for reading and shares reading, as a virus scanner or an indexer does.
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

int main(int argc, char **argv) {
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
