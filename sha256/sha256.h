// SHA-256 computed here, on plain bytes: no system call, so nothing the
// session can configure decides how the package's files are checked.
// A context is a plain record the caller owns (on its stack, say); nothing
// is allocated and nothing can fail.
#ifndef MIRAST_SHA256_H
#define MIRAST_SHA256_H

#include <stddef.h>
#include <stdint.h>

#define SHA256_DIGEST_SIZE 32
#define SHA256_BLOCK_SIZE 64

struct Sha256Context {
  uint32_t state[8];
  uint64_t length;                          // bytes added so far
  unsigned char block[SHA256_BLOCK_SIZE];   // the block being filled
};

// Starts a new hash in ctx.
void Sha256Begin(Sha256Context *ctx);
// Hashes size more bytes; data may be 0 when size is 0. The digest does not
// depend on how a message is split between calls.
void Sha256Add(Sha256Context *ctx, const void *data, size_t size);
// Ends the hash and gives its digest; ctx then needs Sha256Begin again.
void Sha256End(Sha256Context *ctx, unsigned char digest[SHA256_DIGEST_SIZE]);

#endif
