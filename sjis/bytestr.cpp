/*
 * Builds strings on plain bytes within a given buffer: each piece passes through Put, which checks
 * the room before it copies, and the terminator is written once at the end. A piece that does not
 * fit, or a placeholder without an argument, ends in Fail, so a non-empty buffer then holds an
 * empty string and not a cut one.
 */
#include "sjis/bytestr.h"

#include <string.h>

namespace {

// Appends len bytes of src at *pos; false if the result and its terminator
// would not fit.
bool Put(char *dst, size_t dst_size, size_t *pos, const char *src, size_t len) {
  // pos stays below dst_size, so the subtraction cannot wrap, and >= keeps a byte for the
  // terminator: with size 6 and pos 3, two bytes fit and three do not.
  if (len >= dst_size - *pos) return false;
  memcpy(dst + *pos, src, len);
  *pos += len;
  return true;
}

int Fail(char *dst, size_t dst_size) {
  if (dst_size > 0) dst[0] = '\0';
  return -1;
}

}  // namespace

int BstrCopy(char *dst, size_t dst_size, const char *src) {
  return BstrJoin(dst, dst_size, src, "");
}

int BstrJoin(char *dst, size_t dst_size, const char *head, const char *tail) {
  if (dst_size == 0) return -1;
  size_t pos = 0;
  if (!Put(dst, dst_size, &pos, head, strlen(head)) ||
      !Put(dst, dst_size, &pos, tail, strlen(tail)))
    return Fail(dst, dst_size);
  dst[pos] = '\0';
  return 0;
}

int BstrFormat(char *dst, size_t dst_size, const char *format, const char *const *args,
               int arg_count) {
  if (dst_size == 0) return -1;
  size_t pos = 0;
  int next_arg = 0;
  const char *run = format;  // start of the literal bytes not yet copied
  const char *p = format;
  while (*p) {
    // A '%' at the very end sees the terminator in p[1] and stays literal.
    if (p[0] != '%' || (p[1] != 's' && p[1] != '%')) {
      ++p;
      continue;
    }
    if (!Put(dst, dst_size, &pos, run, (size_t)(p - run))) return Fail(dst, dst_size);
    if (p[1] == '%') {
      if (!Put(dst, dst_size, &pos, "%", 1)) return Fail(dst, dst_size);
    } else {
      if (next_arg >= arg_count) return Fail(dst, dst_size);
      const char *arg = args[next_arg++];
      if (!Put(dst, dst_size, &pos, arg, strlen(arg))) return Fail(dst, dst_size);
    }
    p += 2;
    run = p;
  }
  if (!Put(dst, dst_size, &pos, run, (size_t)(p - run))) return Fail(dst, dst_size);
  dst[pos] = '\0';
  return 0;
}

size_t BstrLengthWithin(const char *s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}
