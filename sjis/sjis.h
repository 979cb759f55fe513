// In-place helpers for NUL-terminated Shift-JIS (code page 932) byte strings.
// They never touch either byte of a double-byte character, and never step
// past the terminator, even when it follows a lead byte.
#ifndef MIRAST_SJIS_H
#define MIRAST_SJIS_H

// 1 for the bytes that open a double-byte character (0x81-0x9F, 0xE0-0xFC).
extern const unsigned char SjisLeadByteTable[256];

// True when b opens a double-byte character.
bool IsSjisLeadByte(unsigned char b);
// Turns single-byte 'A'-'Z' into 'a'-'z'; nothing else changes.
void SjisLowerAscii(char *s);
// Turns every single byte equal to from into to; bytes of double-byte
// characters are never compared.
void SjisReplaceByte(char *s, char from, char to);
// True when name ends with suffix, ASCII letters compared without case, on
// plain bytes. An empty suffix matches every name.
bool EndsWithNoCase(const char *name, const char *suffix);

#endif
