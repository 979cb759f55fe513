// Captions and texts of every box (code page 932 bytes). A kFormat* text has
// "%s" placeholders, filled in order by BstrFormat.
#ifndef MIRAST_TEXTS_H
#define MIRAST_TEXTS_H

extern const char kCaptionError1[];          // installation lookup: no key
extern const char kCaptionError2[];          // installation lookup: no value
extern const char kCaptionError3[];          // installation lookup: no files
extern const char kCaptionError[];
extern const char kCaptionCancel[];
extern const char kCaptionDone[];
extern const char kCaptionFailed[];
extern const char kFormatConfirmCaption[];   // %s = game title

extern const char kFormatNotInstalled[];     // %s = game title
extern const char kFormatGameRunning[];      // %s = game title
extern const char kFormatArchiveLocked[];    // %s = game title
extern const char kTextPackageIncomplete[];
extern const char kFormatConfirmFirst[];     // %s = game title, %s = version
extern const char kFormatConfirmSecond[];    // %s = version
extern const char kTextCancelled[];
extern const char kFormatSuccess[];          // %s = version, twice
extern const char kTextCopyFailed[];

#endif
