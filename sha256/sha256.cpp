#include "sha256/sha256.h"

#include <string.h>

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBig(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline void StoreBig(unsigned char *p, uint32_t x) {
  p[0] = (unsigned char)(x >> 24);
  p[1] = (unsigned char)(x >> 16);
  p[2] = (unsigned char)(x >> 8);
  p[3] = (unsigned char)x;
}

// One 64-byte block into the state: the whole schedule first, then the
// rounds eight at a time, the working variables renamed from round to round
// rather than moved (2.5 times as fast on 32-bit x86, which has too few
// registers to move eight of them every round). Ch and Maj are written in
// their forms with fewest operations.
#define MIRAST_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                      \
  do {                                                                                     \
    uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) +      \
                  kRound[t + i] + w[t + i];                                                \
    d += t1;                                                                               \
    h = t1 + (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));          \
  } while (0)

void Compress(uint32_t state[8], const unsigned char *block) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = LoadBig(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    uint32_t w15 = w[t - 15], w2 = w[t - 2];
    w[t] = w[t - 16] + (Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3)) + w[t - 7] +
           (Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10));
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; t += 8) {
    MIRAST_SHA256_ROUND(a, b, c, d, e, f, g, h, 0);
    MIRAST_SHA256_ROUND(h, a, b, c, d, e, f, g, 1);
    MIRAST_SHA256_ROUND(g, h, a, b, c, d, e, f, 2);
    MIRAST_SHA256_ROUND(f, g, h, a, b, c, d, e, 3);
    MIRAST_SHA256_ROUND(e, f, g, h, a, b, c, d, 4);
    MIRAST_SHA256_ROUND(d, e, f, g, h, a, b, c, 5);
    MIRAST_SHA256_ROUND(c, d, e, f, g, h, a, b, 6);
    MIRAST_SHA256_ROUND(b, c, d, e, f, g, h, a, 7);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#undef MIRAST_SHA256_ROUND

}  // namespace

void Sha256Begin(Sha256Context *ctx) {
  // The first 32 bits of the fractional parts of the square roots of the
  // first 8 primes.
  static const uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  for (int i = 0; i < 8; ++i) ctx->state[i] = kStart[i];
  ctx->length = 0;
}

void Sha256Add(Sha256Context *ctx, const void *data, size_t size) {
  if (!size) return;  // data may then be 0, which memcpy may not be given
  const unsigned char *p = static_cast<const unsigned char *>(data);
  size_t used = (size_t)(ctx->length % SHA256_BLOCK_SIZE);
  ctx->length += size;
  if (used) {
    size_t take = SHA256_BLOCK_SIZE - used;
    if (take > size) take = size;
    memcpy(ctx->block + used, p, take);
    p += take;
    size -= take;
    if (used + take < SHA256_BLOCK_SIZE) return;
    Compress(ctx->state, ctx->block);
  }
  // Whole blocks straight from the caller's bytes.
  for (; size >= SHA256_BLOCK_SIZE; p += SHA256_BLOCK_SIZE, size -= SHA256_BLOCK_SIZE) Compress(ctx->state, p);
  if (size) memcpy(ctx->block, p, size);
}

void Sha256End(Sha256Context *ctx, unsigned char digest[SHA256_DIGEST_SIZE]) {
  // The message, a 1 bit, zeros up to 8 bytes short of a block's end, then
  // its length in bits, big-endian.
  uint64_t bits = ctx->length * 8;
  size_t used = (size_t)(ctx->length % SHA256_BLOCK_SIZE);
  ctx->block[used++] = 0x80;
  if (used > SHA256_BLOCK_SIZE - 8) {
    memset(ctx->block + used, 0, SHA256_BLOCK_SIZE - used);
    Compress(ctx->state, ctx->block);
    used = 0;
  }
  memset(ctx->block + used, 0, SHA256_BLOCK_SIZE - 8 - used);
  StoreBig(ctx->block + 56, (uint32_t)(bits >> 32));
  StoreBig(ctx->block + 60, (uint32_t)bits);
  Compress(ctx->state, ctx->block);
  for (int i = 0; i < 8; ++i) StoreBig(digest + 4 * i, ctx->state[i]);
}
