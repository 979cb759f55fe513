// SHA-256 on arbitrary messages split arbitrarily. Input: a count of piece
// sizes, the sizes (one byte each), then the message. The digest must not
// depend on the split, and must be OpenSSL's.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/sha.h>

#include <vector>

#include "sha256/sha256.h"

namespace {

// The message in pieces of the given sizes, the rest in one piece. Each
// piece is copied into a block of exactly its size, so that a read past it
// is caught by the address sanitizer.
void Hash(const uint8_t *m, size_t size, const uint8_t *sizes, size_t count, unsigned char digest[32]) {
  Sha256Context ctx;
  Sha256Begin(&ctx);
  size_t at = 0;
  for (size_t i = 0; at < size; ++i) {
    size_t n = i < count ? sizes[i] : size - at;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> piece(m + at, m + at + n);
    Sha256Add(&ctx, piece.data(), n);
    at += n;
  }
  Sha256End(&ctx, digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t count = data[0] % 64;
  if (count > size - 1) count = size - 1;
  const uint8_t *sizes = data + 1;
  const uint8_t *m = sizes + count;
  size_t length = size - 1 - count;

  unsigned char want[32], whole[32], split[32], bytewise[32];
  SHA256(m, length, want);
  Hash(m, length, sizes, 0, whole);
  Hash(m, length, sizes, count, split);
  std::vector<uint8_t> ones(length, 1);
  Hash(m, length, ones.data(), length, bytewise);
  if (memcmp(whole, want, 32) || memcmp(split, want, 32) || memcmp(bytewise, want, 32)) abort();
  return 0;
}
