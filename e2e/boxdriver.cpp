// Test helper, never shipped: starts a program, reads back every message
// box it shows as bytes, answers it from a script, and reports.
//
//   boxdriver [options] -- command line...
//     --cwd DIR         current folder of the program
//     --answers YNY..   answers for Yes/No boxes, in order (OK boxes are confirmed)
//     --second-at N     while box N (1-based) is up, start the same command
//                       again and record how that copy ends
//     --shots DIR       save box N's pixels as DIR\boxN.bmp
//     --watch           only record the boxes: a person answers them
//     --timeout MS      give up on the program after this long (default 30000)
//     --poll MS         how often to look for a new box (default 10)
//     --kill-when FILE  end the program (TerminateProcess) as soon as FILE
//                       exists: a player's kill, at a point the runner picks
//     --pause-at N FILE while box N is up, make FILE and wait for FILE.go
//                       before answering: the runner acts as the player reads
//     --out FILE        the report (default: standard output)
//
// The report has one line per box and one for the end, fields separated by
// spaces, texts in hex so that any byte survives:
//   box N CAPTION_HEX TEXT_HEX BUTTONS ICON OWNER ANSWER
//   time N SEEN_US ANSWERED_US PEAK_WORKING_SET
//   second EXIT BOXES
//   killed
//   exit CODE
// BUTTONS is the set of present buttons among O(k) C(ancel) Y(es) N(o), ICON
// and OWNER are 0 or 1. A time line follows each box: when the box was first
// seen visible and when the answer was sent, in microseconds from just
// before the program was started, and the program's peak working set in
// bytes when its box was seen (for the benchmarks).
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

// Microseconds on the performance counter.
long long Now() {
  static LARGE_INTEGER frequency;
  if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return (long long)(t.QuadPart / frequency.QuadPart * 1000000 +
                     t.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

struct Search {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectBoxes(HWND hwnd, LPARAM param) {
  Search *s = (Search *)param;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char cls[64] = "";
  GetClassNameA(hwnd, cls, sizeof cls);
  if (pid == s->pid && IsWindowVisible(hwnd) && strcmp(cls, "#32770") == 0)
    s->found.push_back(hwnd);
  return TRUE;
}

std::vector<HWND> BoxesOf(DWORD pid) {
  Search s;
  s.pid = pid;
  EnumWindows(CollectBoxes, (LPARAM)&s);
  return s.found;
}

// A window's text as the player reads it, UTF-16, as little-endian bytes:
// whatever the system's code page, what was shown.
std::string WindowText(HWND hwnd) {
  wchar_t buf[4096];
  int n = GetWindowTextW(hwnd, buf, sizeof buf / sizeof buf[0]);
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    bytes += (char)(buf[i] & 0xFF);
    bytes += (char)((buf[i] >> 8) & 0xFF);
  }
  return bytes;
}

// The message text is the static control with id 0xFFFF.
std::string BoxText(HWND box) {
  HWND text = GetDlgItem(box, 0xFFFF);
  return text ? WindowText(text) : std::string();
}

BOOL CALLBACK FindIcon(HWND child, LPARAM param) {
  char cls[32] = "";
  GetClassNameA(child, cls, sizeof cls);
  LONG style = GetWindowLongA(child, GWL_STYLE);
  if (lstrcmpiA(cls, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child) &&
      SendMessageA(child, STM_GETICON, 0, 0) != 0)
    *(bool *)param = true;
  return TRUE;
}

bool HasIcon(HWND box) {
  bool icon = false;
  EnumChildWindows(box, FindIcon, (LPARAM)&icon);
  return icon;
}

bool HasButton(HWND box, int id) {
  HWND b = GetDlgItem(box, id);
  return b && IsWindowVisible(b);
}

std::string Buttons(HWND box) {
  std::string s;
  if (HasButton(box, IDOK)) s += 'O';
  if (HasButton(box, IDCANCEL)) s += 'C';
  if (HasButton(box, IDYES)) s += 'Y';
  if (HasButton(box, IDNO)) s += 'N';
  return s.empty() ? "-" : s;
}

void SaveShot(HWND box, const std::string &path) {
  RECT r;
  GetWindowRect(box, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  HDC screen = GetDC(NULL);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void *bits = 0;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  DWORD stride = ((DWORD)w * 3 + 3) & ~3u;
  BITMAPFILEHEADER fh;
  memset(&fh, 0, sizeof fh);
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + stride * h;
  FILE *f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(&fh, sizeof fh, 1, f);
    fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
    fwrite(bits, stride * h, 1, f);
    fclose(f);
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(NULL, screen);
}

bool Start(const std::string &command, const std::string &cwd, PROCESS_INFORMATION *pi) {
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  return CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL,
                        cwd.empty() ? NULL : cwd.c_str(), &si, pi) != 0;
}

// Runs the second copy to its end; counts the boxes it showed (each is
// confirmed so that it cannot hang the run).
std::string RunSecond(const std::string &command, const std::string &cwd) {
  PROCESS_INFORMATION pi;
  if (!Start(command, cwd, &pi)) return "second nostart 0";
  int boxes = 0;
  std::vector<HWND> seen;
  DWORD start = GetTickCount();
  while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
    for (HWND b : BoxesOf(pi.dwProcessId)) {
      if (std::find(seen.begin(), seen.end(), b) != seen.end()) continue;
      seen.push_back(b);
      ++boxes;
      PostMessageA(b, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      PostMessageA(b, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
    }
    if (GetTickCount() - start > 15000) {
      TerminateProcess(pi.hProcess, 99);
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  char buf[64];
  snprintf(buf, sizeof buf, "second %lu %d", (unsigned long)code, boxes);
  return buf;
}

}  // namespace

int main(int argc, char **argv) {
  std::string cwd, answers, shots, out, killWhen, pauseFile;
  int secondAt = 0, pauseAt = 0;
  bool watch = false;
  DWORD timeout = 30000;
  DWORD poll = 10;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--watch") {
      watch = true;
      continue;
    }
    if (i + 1 >= argc) return 2;
    if (a == "--cwd") cwd = argv[++i];
    else if (a == "--answers") answers = argv[++i];
    else if (a == "--second-at") secondAt = atoi(argv[++i]);
    else if (a == "--shots") shots = argv[++i];
    else if (a == "--timeout") timeout = (DWORD)atol(argv[++i]);
    else if (a == "--out") out = argv[++i];
    else if (a == "--poll") poll = (DWORD)atol(argv[++i]);
    else if (a == "--kill-when") killWhen = argv[++i];
    else if (a == "--pause-at" && i + 2 < argc) {
      pauseAt = atoi(argv[++i]);
      pauseFile = argv[++i];
    } else return 2;
  }
  std::string command;
  for (; i < argc; ++i) command += std::string(command.empty() ? "" : " ") + "\"" + argv[i] + "\"";
  if (command.empty()) return 2;

  std::vector<std::string> report;
  PROCESS_INFORMATION pi;
  long long started = Now();
  if (!Start(command, cwd, &pi)) {
    fprintf(stderr, "boxdriver: cannot start %s (%lu)\n", command.c_str(), GetLastError());
    return 3;
  }
  std::vector<HWND> seen;
  size_t nextAnswer = 0;
  DWORD start = GetTickCount();
  bool timedOut = false;
  while (WaitForSingleObject(pi.hProcess, poll) == WAIT_TIMEOUT) {
    if (!killWhen.empty() && GetFileAttributesA(killWhen.c_str()) != INVALID_FILE_ATTRIBUTES) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 5000);
      report.push_back("killed");
      break;
    }
    if (GetTickCount() - start > timeout) {
      timedOut = true;
      TerminateProcess(pi.hProcess, 98);
      WaitForSingleObject(pi.hProcess, 5000);
      break;
    }
    for (HWND box : BoxesOf(pi.dwProcessId)) {
      if (std::find(seen.begin(), seen.end(), box) != seen.end()) continue;
      long long seenAt = Now() - started;
      PROCESS_MEMORY_COUNTERS memory;
      memset(&memory, 0, sizeof memory);
      GetProcessMemoryInfo(pi.hProcess, &memory, sizeof memory);
      // Let the box finish laying itself out before reading it.
      Sleep(shots.empty() ? 50 : 400);
      if (!IsWindow(box)) continue;
      seen.push_back(box);
      int n = (int)seen.size();
      std::string buttons = Buttons(box);
      bool yesNo = HasButton(box, IDYES);
      char answer = 'O';
      int id = IDOK;
      if (watch) {
        answer = 'P';  // the person at the screen answers
      } else if (yesNo) {
        answer = nextAnswer < answers.size() ? answers[nextAnswer++] : 'U';  // U: unscripted, No
        id = answer == 'Y' ? IDYES : IDNO;
      }
      if (!shots.empty()) SaveShot(box, shots + "\\box" + std::to_string(n) + ".bmp");
      std::string line = "box " + std::to_string(n) + " " + Hex(WindowText(box)) + " " +
                         Hex(BoxText(box)) + " " + buttons + " " + (HasIcon(box) ? "1" : "0") +
                         " " + (GetWindow(box, GW_OWNER) ? "1" : "0") + " " + answer;
      report.push_back(line);
      if (n == secondAt) report.push_back(RunSecond(command, cwd));
      if (n == pauseAt) {
        FILE *paused = fopen(pauseFile.c_str(), "wb");
        if (paused) fclose(paused);
        const std::string go = pauseFile + ".go";
        while (GetFileAttributesA(go.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < timeout)
          Sleep(10);
      }
      char times[128];
      snprintf(times, sizeof times, "time %d %lld %lld %lu", n, seenAt, Now() - started,
               (unsigned long)memory.PeakWorkingSetSize);
      report.push_back(times);
      if (!watch)
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(box, id));
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  report.push_back(timedOut ? "timeout" : "exit " + std::to_string(code));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  FILE *f = out.empty() ? stdout : fopen(out.c_str(), "wb");
  if (!f) return 4;
  for (const std::string &line : report) fprintf(f, "%s\n", line.c_str());
  if (f != stdout) fclose(f);
  return 0;
}
