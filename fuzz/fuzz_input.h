// Turns fuzzer bytes into choices; runs dry as zeros.
#ifndef MIRAST_FUZZ_INPUT_H
#define MIRAST_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  bool Empty() const { return p_ >= end_; }
  std::string Rest() {
    std::string s((const char *)p_, (size_t)(end_ - p_));
    p_ = end_;
    return s;
  }

  // One name character: ASCII of either case, digits, dots, spaces,
  // half-width katakana, or a double-byte character (often with 0x5C second).
  std::string NameChar() {
    switch (Byte() % 9) {
      case 0: return std::string(1, (char)('a' + Byte() % 26));
      case 1: return std::string(1, (char)('A' + Byte() % 26));
      case 2: return std::string(1, (char)('0' + Byte() % 10));
      case 3: return ".";
      case 4: return " ";
      case 5: return std::string(1, (char)(0xA1 + Byte() % 0x3F));
      case 6: {
        static const char *const kSuffixes[] = {".sd", ".SD", ".Sd", ".sD", ".sdx", ".sd.bak"};
        return kSuffixes[Byte() % 6];
      }
      default: {
        uint8_t b = Byte();
        unsigned char lead = b % 2 ? (unsigned char)(0x81 + b % 0x1F) : (unsigned char)(0xE0 + b % 0x1D);
        uint8_t t = Byte();
        unsigned char trail = t % 4 == 0 ? 0x5C : (unsigned char)(0x40 + t % 0xBD);
        if (trail == 0x7F) trail = 0x80;
        return std::string(1, (char)lead) + std::string(1, (char)trail);
      }
    }
  }

  // A name of up to max bytes; never empty, "." or "..".
  std::string Name(size_t max) {
    uint8_t lengthByte = Byte();
    size_t want = lengthByte % 16 == 0 ? 180 + lengthByte % 76 : 1 + lengthByte % 24;
    std::string name;
    while (name.size() < want && name.size() < max) {
      std::string c = NameChar();
      if (name.size() + c.size() > max) break;
      name += c;
    }
    if (name.empty() || name == "." || name == "..") name = "n";
    return name;
  }

 private:
  const uint8_t *p_;
  const uint8_t *end_;
};

#endif
