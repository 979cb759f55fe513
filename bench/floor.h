// What the floor programs share: the updater's own box texts, shown the way
// the updater shows them, so that a floor differs from the updater only in
// the work it leaves out.
#ifndef MIRAST_BENCH_FLOOR_H
#define MIRAST_BENCH_FLOOR_H

#include <windows.h>

#include "common/constants.h"
#include "common/texts.h"

// Fills a text with up to two "%s" arguments, as the updater does.
inline void FloorFormat(char *dst, const char *format, const char *a, const char *b) {
  wsprintfA(dst, format, a, b);
}

inline int FloorBox(const char *captionFormat, const char *textFormat, const char *a, const char *b,
                    UINT style) {
  char caption[64], text[1024];
  FloorFormat(caption, captionFormat, GameTitle, 0);
  FloorFormat(text, textFormat, a, b);
  return MessageBoxA(NULL, text, caption, style);
}

#endif
