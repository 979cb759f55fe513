#include "common/bytestr.h"

#include <string.h>

namespace {

// Appends len bytes of src at *pos; false if the result and its terminator
// would not fit.
bool Put(char *dst, size_t dstSize, size_t *pos, const char *src, size_t len) {
  if (len >= dstSize - *pos) return false;
  memcpy(dst + *pos, src, len);
  *pos += len;
  return true;
}

int Fail(char *dst, size_t dstSize) {
  if (dstSize > 0) dst[0] = '\0';
  return -1;
}

}  // namespace

int BstrCopy(char *dst, size_t dstSize, const char *src) {
  return BstrJoin(dst, dstSize, src, "");
}

int BstrJoin(char *dst, size_t dstSize, const char *head, const char *tail) {
  if (dstSize == 0) return -1;
  size_t pos = 0;
  if (!Put(dst, dstSize, &pos, head, strlen(head)) ||
      !Put(dst, dstSize, &pos, tail, strlen(tail)))
    return Fail(dst, dstSize);
  dst[pos] = '\0';
  return 0;
}

int BstrFormat(char *dst, size_t dstSize, const char *format, const char *const *args,
               int argCount) {
  if (dstSize == 0) return -1;
  size_t pos = 0;
  int nextArg = 0;
  const char *run = format;  // start of the literal bytes not yet copied
  const char *p = format;
  while (*p) {
    if (p[0] != '%' || (p[1] != 's' && p[1] != '%')) {
      ++p;
      continue;
    }
    if (!Put(dst, dstSize, &pos, run, (size_t)(p - run))) return Fail(dst, dstSize);
    if (p[1] == '%') {
      if (!Put(dst, dstSize, &pos, "%", 1)) return Fail(dst, dstSize);
    } else {
      if (nextArg >= argCount) return Fail(dst, dstSize);
      const char *arg = args[nextArg++];
      if (!Put(dst, dstSize, &pos, arg, strlen(arg))) return Fail(dst, dstSize);
    }
    p += 2;
    run = p;
  }
  if (!Put(dst, dstSize, &pos, run, (size_t)(p - run))) return Fail(dst, dstSize);
  dst[pos] = '\0';
  return 0;
}

size_t BstrLengthWithin(const char *s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}
