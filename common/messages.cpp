#include "common/messages.h"

#include "platform/platform.h"
#include "common/bytestr.h"

int ShowBox(const char *caption, const char *text, unsigned int style) {
  // Converted from code page 932 whatever the system's own: a player whose
  // Windows speaks another language reads the same Japanese, never
  // mojibake. Where 932 is missing, the same bytes go as they are.
  PlatWideChar wideCaption[kCaptionBufferSize];
  PlatWideChar wideText[kMessageBufferSize];
  if (PlatCp932ToWide(caption, wideCaption, kCaptionBufferSize) &&
      PlatCp932ToWide(text, wideText, kMessageBufferSize))
    return PlatMessageBoxW(0, wideText, wideCaption, style);
  return PlatMessageBox(0, text, caption, style);
}

int ShowFormattedBox(const char *caption, const char *format, const char *arg1,
                     const char *arg2, unsigned int style) {
  char message[kMessageBufferSize];
  const char *args[2] = {arg1, arg2};
  // Every text fits with the fixed constants; a text that did not would be
  // shown unformatted rather than cut short.
  if (BstrFormat(message, sizeof message, format, args, arg2 ? 2 : 1) != 0)
    return ShowBox(caption, format, style);
  return ShowBox(caption, message, style);
}
