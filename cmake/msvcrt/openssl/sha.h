// OpenSSL's one-call SHA-256, for the msvcrt build (sha256.cpp).
#ifndef MIRAST_MSVCRT_OPENSSL_SHA_H
#define MIRAST_MSVCRT_OPENSSL_SHA_H

#include <stddef.h>

#define SHA256_DIGEST_LENGTH 32

unsigned char *SHA256(const unsigned char *data, size_t size, unsigned char *digest);

#endif
