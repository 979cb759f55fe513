// SHA-256 (FIPS 180-4) for the simulated CryptoAPI and the fixture in the
// msvcrt build, where OpenSSL is not at hand.
#include <stdint.h>
#include <string.h>

#include "openssl/evp.h"

struct MirastSha256 {
  uint32_t state[8];
  uint64_t bytes;
  unsigned char block[64];
};

namespace {

const uint32_t kRounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Compress(uint32_t state[8], const unsigned char *block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 | (uint32_t)block[4 * i + 2] << 8 |
           block[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRounds[i] + w[i];
    const uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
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

}  // namespace

const EVP_MD *EVP_sha256(void) { return nullptr; }

EVP_MD_CTX *EVP_MD_CTX_new(void) { return new MirastSha256(); }

void EVP_MD_CTX_free(EVP_MD_CTX *ctx) { delete ctx; }

int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *, ENGINE *) {
  static const uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(ctx->state, kStart, sizeof kStart);
  ctx->bytes = 0;
  return 1;
}

int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t size) {
  const unsigned char *p = (const unsigned char *)data;
  while (size) {
    const size_t used = ctx->bytes % 64, take = size < 64 - used ? size : 64 - used;
    memcpy(ctx->block + used, p, take);
    ctx->bytes += take;
    p += take;
    size -= take;
    if (used + take == 64) Compress(ctx->state, ctx->block);
  }
  return 1;
}

int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, unsigned char *digest, unsigned int *size) {
  const uint64_t bits = ctx->bytes * 8;
  unsigned char tail[72] = {0x80};
  const size_t used = ctx->bytes % 64, pad = (used < 56 ? 56 : 120) - used;
  for (int i = 0; i < 8; ++i) tail[pad + i] = (unsigned char)(bits >> (56 - 8 * i));
  EVP_DigestUpdate(ctx, tail, pad + 8);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = (unsigned char)(ctx->state[i] >> (24 - 8 * j));
  if (size) *size = 32;
  return 1;
}

unsigned char *SHA256(const unsigned char *data, size_t size, unsigned char *digest) {
  MirastSha256 ctx;
  EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(&ctx, data, size);
  EVP_DigestFinal_ex(&ctx, digest, nullptr);
  return digest;
}
