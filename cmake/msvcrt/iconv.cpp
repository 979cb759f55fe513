// Strict both ways: a byte sequence that is not of the encoding, or a
// character the other has not exactly (no best fit, no default character),
// fails the conversion, as glibc's iconv fails it.
#include "iconv.h"

#include <string.h>
#include <windows.h>

#include <string>

namespace {

// 0 for UTF-16LE itself, else the code page; -1 for one not known here.
long CodePageOf(const char *name) {
  if (strcmp(name, "UTF-16LE") == 0) return 0;
  if (strcmp(name, "UTF-8") == 0) return CP_UTF8;
  if (strcmp(name, "CP932") == 0) return 932;
  return -1;
}

bool ToUtf16(long page, const char *in, size_t size, std::wstring *out) {
  if (page == 0) {
    if (size % 2) return false;
    out->assign(size / 2, L'\0');
    memcpy(&(*out)[0], in, size);
    return true;
  }
  if (size == 0) return out->clear(), true;
  const int units = MultiByteToWideChar((UINT)page, MB_ERR_INVALID_CHARS, in, (int)size, nullptr, 0);
  if (units <= 0) return false;
  out->assign(units, L'\0');
  return MultiByteToWideChar((UINT)page, MB_ERR_INVALID_CHARS, in, (int)size, &(*out)[0], units) == units;
}

bool FromUtf16(long page, const std::wstring &in, std::string *out) {
  if (page == 0) {
    out->assign((const char *)in.data(), in.size() * 2);
    return true;
  }
  if (in.empty()) return out->clear(), true;
  const DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL *usedDefault = page == CP_UTF8 ? nullptr : &defaulted;
  const int bytes = WideCharToMultiByte((UINT)page, flags, in.data(), (int)in.size(), nullptr, 0, nullptr, usedDefault);
  if (bytes <= 0 || defaulted) return false;
  out->assign(bytes, '\0');
  if (WideCharToMultiByte((UINT)page, flags, in.data(), (int)in.size(), &(*out)[0], bytes, nullptr, usedDefault) != bytes)
    return false;
  if (defaulted) return false;
  // Whatever the flags, a character that comes back other than it went was fitted.
  std::wstring back;
  return ToUtf16(page, out->data(), out->size(), &back) && back == in;
}

}  // namespace

struct MirastIconv {
  long from, to;
};

iconv_t iconv_open(const char *to, const char *from) {
  const long t = CodePageOf(to), f = CodePageOf(from);
  if (t < 0 || f < 0) return (iconv_t)-1;
  return new MirastIconv{f, t};
}

int iconv_close(iconv_t cd) {
  delete cd;
  return 0;
}

size_t iconv(iconv_t cd, char **in, size_t *inLeft, char **out, size_t *outLeft) {
  std::wstring wide;
  std::string bytes;
  if (!ToUtf16(cd->from, *in, *inLeft, &wide) || !FromUtf16(cd->to, wide, &bytes) ||
      bytes.size() > *outLeft)
    return (size_t)-1;
  memcpy(*out, bytes.data(), bytes.size());
  *in += *inLeft;
  *inLeft = 0;
  *out += bytes.size();
  *outLeft -= bytes.size();
  return 0;
}

