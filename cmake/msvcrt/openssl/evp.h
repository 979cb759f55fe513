// The part of OpenSSL's EVP digests the simulation uses, SHA-256 only, for
// the msvcrt build (sha256.cpp).
#ifndef MIRAST_MSVCRT_OPENSSL_EVP_H
#define MIRAST_MSVCRT_OPENSSL_EVP_H

#include <stddef.h>

#include "openssl/sha.h"

typedef struct MirastSha256 EVP_MD_CTX;
typedef struct MirastDigest EVP_MD;
typedef struct MirastEngine ENGINE;

const EVP_MD *EVP_sha256(void);
EVP_MD_CTX *EVP_MD_CTX_new(void);
void EVP_MD_CTX_free(EVP_MD_CTX *ctx);
int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *engine);
int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t size);
int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, unsigned char *digest, unsigned int *size);

#endif
