// OpenSSL's one-call SHA-256 for the fixture in the msvcrt build, where
// OpenSSL is not at hand: the updater's own helper. The native build holds
// the fixture's manifests against OpenSSL itself.
#include "openssl/sha.h"
#include "sha256/sha256.h"

unsigned char *SHA256(const unsigned char *data, size_t size, unsigned char *digest) {
  Sha256Context ctx;
  Sha256Begin(&ctx);
  Sha256Add(&ctx, data, size);
  Sha256End(&ctx, digest);
  return digest;
}
