// Session objects: named kernel objects shared with other processes, their
// windows, message boxes answered from a script, the heap, time,
// and the seam calls on them.
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/sim/machine.h"
#include "platform/sim/trace.h"

namespace sim {
namespace {

// What FindWindow gives for a window of another process.
const uintptr_t kOtherProcessWindow = 0x10010;

// Bytes after each heap block, checked when it is freed.
const size_t kHeapGuard = 16;
const unsigned char kHeapGuardByte = 0xFD;

// Lets go of a mutex handle's object: it goes with its last handle.
void ReleaseObject(const std::string &name) {
  if (name.empty()) return;
  auto obj = g->objects.find(name);
#ifndef SIM_WITHOUT_mutex_kept_after_its_last_handle
  if (obj != g->objects.end() && --obj->second.refs == 0) g->objects.erase(obj);
#else
  if (obj != g->objects.end()) --obj->second.refs;
#endif
}

// A backslash in an object's name separates a namespace from the name, and
// only "Global" and "Local" are there; the second byte of a double-byte
// character is no backslash.
bool NamesAMissingNamespace(const std::string &name) {
  size_t from = 0;
  for (const char *prefix : {"Global\\", "Local\\"})
    if (name.compare(0, strlen(prefix), prefix) == 0) from = strlen(prefix);
  for (size_t i = from; i < name.size(); ++i) {
#if defined(SIM_WITHOUT_second_byte_of_0x5c_in_mutex_name_taken_for_backslash)
    if (name[i] == '\\') return true;
#elif defined(SIM_WITHOUT_colon_in_mutex_name_refused)
    if (IsLead((unsigned char)name[i])) {
      ++i;
      continue;
    }
    if (name[i] == '\\' || name[i] == ':') return true;
#else
    if (IsLead((unsigned char)name[i])) {
      ++i;
      continue;
    }
    if (name[i] == '\\') return true;
#endif
  }
  return false;
}

}  // namespace

void HoldObject(const std::string &name, ObjectKind kind) {
  auto it = g->objects.find(name);
  if (it == g->objects.end()) g->objects[name] = Object{kind, 1};
  else ++it->second.refs;
}
bool ObjectExists(const std::string &name) { return g->objects.count(name) > 0; }
void AddWindow(const std::string &className) { g->windows.insert(Fold(className)); }

void ScriptAnswers(const std::vector<int> &answers) {
  g->answers = answers;
  g->nextAnswer = 0;
}
void OnBox(std::function<void(const Box &)> hook) { g->onBox = hook; }
const std::vector<Box> &Boxes() { return g->boxes; }
int UnscriptedBoxes() { return g->unscripted; }

int OpenHandles() {
  return (int)(g->mutexHandles.size() + g->finds.size() + g->opens.size());
}
void RemoveCodePage932() { g->noCodePage932 = true; }
int LiveAllocations() { return (int)g->allocations.size(); }
size_t LiveHeapBytes() { return g->liveBytes; }
size_t PeakHeapBytes() { return g->peakBytes; }
void ResetHeapPeak() { g->peakBytes = g->liveBytes; }
unsigned long SleptMilliseconds() { return g->slept; }

void EndSessionProcess() {
  for (auto &h : g->mutexHandles) ReleaseObject(h.second);
  g->mutexHandles.clear();
  for (auto &a : g->allocations) free(a.first);
  g->allocations.clear();
  g->liveBytes = 0;
}

}  // namespace sim

using namespace sim;

void PlatRestrictDllSearch(void) {
  Traced("", Nothing, [] {
    Log("RestrictDllSearch");
    return 0;
  });
}

PlatHandle PlatCreateMutex(const char *name) {
  auto shown = [](PlatHandle h) { return h ? std::string("handle") : Success(0); };
  return Traced(Quoted(name), shown, [&]() -> PlatHandle {
    if (Fails(Op::kCreateMutex)) {
      Fail(PLAT_ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string n = name ? name : "";
#ifndef SIM_WITHOUT_backslash_in_mutex_name_taken
    if (NamesAMissingNamespace(n)) {
#else
    if (false) {
#endif
      Fail(PLAT_ERROR_PATH_NOT_FOUND);
      return 0;
    }
#ifndef SIM_WITHOUT_mutex_names_compared_without_their_case
    auto it = g->objects.find(n);
    if (!n.empty() && it != g->objects.end()) {
#else
    auto it = g->objects.find(n);
    for (auto o = g->objects.begin(); o != g->objects.end(); ++o)
      if (Fold(o->first) == Fold(n)) it = o;
    if (!n.empty() && it != g->objects.end()) {
#endif
#ifndef SIM_WITHOUT_name_of_another_kind_of_object_opened_as_mutex
      if (it->second.kind != ObjectKind::kMutex) {
#else
      if (false) {
#endif
        Fail(PLAT_ERROR_INVALID_HANDLE);  // the name belongs to another kind of object
        return 0;
      }
#if defined(SIM_WITHOUT_mutex_gone_with_last_handle_of_its_opener_not_its_makers)
      g->lastError = PLAT_ERROR_ALREADY_EXISTS;
#elif defined(SIM_WITHOUT_taken_mutex_name_not_told)
      ++it->second.refs;
      g->lastError = PLAT_ERROR_SUCCESS;
#else
      ++it->second.refs;
      g->lastError = PLAT_ERROR_ALREADY_EXISTS;
#endif
    } else {
      if (!n.empty()) g->objects[n] = Object{ObjectKind::kMutex, 1};
      g->lastError = PLAT_ERROR_SUCCESS;
    }
    uintptr_t h = g->NewHandle();
    g->mutexHandles[h] = n;
    return (PlatHandle)h;
  });
}

unsigned long PlatGetLastError(void) {
  auto shown = [](unsigned long error) { return Number(error); };
  return Traced("", shown, [] {
    Log("GetLastError");
    return g->lastError;
  });
}

int PlatCloseHandle(PlatHandle handle) {
  return Traced("", Success, [&] {
    if (Fails(Op::kCloseHandle)) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    auto it = g->mutexHandles.find((uintptr_t)handle);
    if (it == g->mutexHandles.end()) return Refuse(PLAT_ERROR_INVALID_HANDLE);
    ReleaseObject(it->second);
    g->mutexHandles.erase(it);
    return 1;
  });
}

namespace {

// Bytes from one encoding to another, as glibc's iconv has them; false for
// bytes that are not of the first.
bool Convert(const char *from, const char *to, const std::string &in, std::string *out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) abort();  // a machine without glibc's CP932: no test can run
  std::string buffer(in.size() * 4 + 8, '\0');
  char *src = const_cast<char *>(in.data());
  size_t srcLeft = in.size(), dstLeft = buffer.size();
  char *dst = &buffer[0];
  const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != (size_t)-1;
  iconv_close(cd);
  out->assign(buffer.data(), buffer.size() - dstLeft);
  return ok;
}

std::string WideToCp932(const PlatWideChar *text) {
  std::string utf16;
  for (; text && *text; ++text) utf16 += std::string{(char)(*text & 0xFF), (char)(*text >> 8)};
  std::string out;
  if (!Convert("UTF-16LE", "CP932", utf16, &out)) abort();  // only the updater's own texts come here
  return out;
}

int ShowAndAnswer(Box box) {
  g->boxes.push_back(box);
  if (g->onBox) {
    std::function<void(const Box &)> hook = g->onBox;
    hook(box);
  }
  if ((box.style & PLAT_MB_TYPEMASK) == PLAT_MB_YESNO) {
    if (g->nextAnswer < g->answers.size()) return g->answers[g->nextAnswer++];
    ++g->unscripted;
    return PLAT_IDNO;
  }
  return PLAT_IDOK;
}

}  // namespace

int PlatCp932ToWide(const char *text, PlatWideChar *wide, int size) {
  auto shown = [](int units) { return units ? Number((unsigned long)units) : NoneWithError(); };
  return Traced(Quoted(text), shown, [&] {
    if (Fails(Op::kCp932ToWide) || g->noCodePage932) return Refuse(PLAT_ERROR_INVALID_PARAMETER);
    std::string utf16;
    if (!Convert("CP932", "UTF-16LE", text, &utf16)) return Refuse(PLAT_ERROR_NO_UNICODE_TRANSLATION);
    const int units = (int)(utf16.size() / 2) + 1;
    if (units > size) return Refuse(PLAT_ERROR_INSUFFICIENT_BUFFER);
    for (int i = 0; i + 1 < units; ++i)
      wide[i] = (PlatWideChar)((unsigned char)utf16[2 * i] | (unsigned char)utf16[2 * i + 1] << 8);
    wide[units - 1] = 0;
    return units;
  });
}

int PlatMessageBoxW(PlatWindow owner, const PlatWideChar *text, const PlatWideChar *caption, unsigned int style) {
  auto shown = [](int answer) { return Number((unsigned long)answer); };
  return Traced(Number(style, "0x%02lX"), shown, [&] {
    if (Fails(Op::kMessageBox)) return 0;
    Box box{WideToCp932(caption), WideToCp932(text), style, owner, true};
    return ShowAndAnswer(box);
  });
}

int PlatMessageBox(PlatWindow owner, const char *text, const char *caption, unsigned int style) {
  auto shown = [](int answer) { return Number((unsigned long)answer); };
  return Traced(Number(style, "0x%02lX"), shown, [&] {
    if (Fails(Op::kMessageBoxA)) return 0;
    Box box{caption ? caption : "", text ? text : "", style, owner};
    return ShowAndAnswer(box);
  });
}

PlatWindow PlatFindWindowByClass(const char *className) {
  auto shown = [](PlatWindow window) { return std::string(window ? "window" : "none"); };
  return Traced(Quoted(className), shown, [&]() -> PlatWindow {
    if (Fails(Op::kFindWindow)) return 0;
#ifndef SIM_WITHOUT_window_class_names_compared_with_their_case
    return g->windows.count(Fold(className)) ? (PlatWindow)kOtherProcessWindow : 0;
#else
    return g->windows.count(className) ? (PlatWindow)kOtherProcessWindow : 0;
#endif
  });
}

void PlatSleep(unsigned long milliseconds) {
  Traced(Number(milliseconds), Nothing, [&] {
    Log("Sleep");
    g->slept += milliseconds;
    return 0;
  });
}

void *PlatAlloc(size_t size) {
  auto shown = [](void *block) { return std::string(block ? "block" : "none"); };
  return Traced(Number((unsigned long)size), shown, [&]() -> void * {
    if (Fails(Op::kAlloc)) return 0;
    void *p = malloc(size + kHeapGuard);
    if (p) {
      memset((char *)p + size, kHeapGuardByte, kHeapGuard);
      g->allocations[p] = size;
      g->liveBytes += size;
      if (g->liveBytes > g->peakBytes) g->peakBytes = g->liveBytes;
    }
    return p;
  });
}

void PlatFree(void *block) {
  if (!block) return;
  auto it = g->allocations.find(block);
  if (it == g->allocations.end()) abort();  // freeing what the seam never gave
  // A write past the block's end, which malloc's slack would hide.
  const unsigned char *guard = (const unsigned char *)block + it->second;
  for (size_t i = 0; i < kHeapGuard; ++i)
    if (guard[i] != kHeapGuardByte) {
      fprintf(stderr, "sim: a heap block of %zu bytes was written past its end\n", it->second);
      abort();
    }
  g->liveBytes -= it->second;
  g->allocations.erase(it);
  free(block);
}
