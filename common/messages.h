// Message boxes: every box has no owner window; texts are cp932 bytes,
// shown as UTF-16 converted from code page 932.
#ifndef MIRAST_MESSAGES_H
#define MIRAST_MESSAGES_H

// Holds the longest formatted text, the first confirmation, with room to spare.
enum { kMessageBufferSize = 512 };
// Holds every caption, in code page 932 bytes or UTF-16 units.
enum { kCaptionBufferSize = 64 };

// Shows text as it stands; returns the button chosen, 0 if no box appeared.
int ShowBox(const char *caption, const char *text, unsigned int style);
// Formats format with arg1 and arg2 (0 when unused) into the message buffer
// and shows it; returns as ShowBox.
int ShowFormattedBox(const char *caption, const char *format, const char *arg1,
                     const char *arg2, unsigned int style);

#endif
