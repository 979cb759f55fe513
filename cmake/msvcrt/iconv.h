// iconv for the msvcrt build, which has none: the few conversions the
// simulation and the fixture make (CP932, UTF-8, UTF-16LE), by Windows' own
// tables (iconv.cpp).
#ifndef MIRAST_MSVCRT_ICONV_H
#define MIRAST_MSVCRT_ICONV_H

#include <stddef.h>

typedef struct MirastIconv *iconv_t;

iconv_t iconv_open(const char *to, const char *from);
int iconv_close(iconv_t cd);
// All of the input or nothing: the callers read no partial conversion.
size_t iconv(iconv_t cd, char **in, size_t *inLeft, char **out, size_t *outLeft);

#endif
