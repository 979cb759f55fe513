// Bounded byte-string building. One contract everywhere: dst holds dstSize
// bytes, is always terminated, and is never cut short: a result that would
// not fit leaves dst empty and returns -1. Otherwise 0.
#ifndef MIRAST_BYTESTR_H
#define MIRAST_BYTESTR_H

#include <stddef.h>

// dst = src.
int BstrCopy(char *dst, size_t dstSize, const char *src);
// dst = head followed by tail (a path prefix and a relative name).
int BstrJoin(char *dst, size_t dstSize, const char *head, const char *tail);
// dst = format with each "%s" replaced by the next of args, in order; "%%" is
// one '%'. A "%s" with no argument left is an error (-1).
int BstrFormat(char *dst, size_t dstSize, const char *format, const char *const *args,
               int argCount);
// Length of s, reading at most max bytes: max when no terminator is among them.
size_t BstrLengthWithin(const char *s, size_t max);

#endif
