// SHA-256 throughput: the updater's own helper against CryptoAPI's through
// the named AES provider, on the same 64 MiB buffer, fed in blocks of
// 64 KiB as the install reads a file. Each round times both, in turn, the
// order swapped every round; prints MB/s (10^6 bytes a second) of each,
// then the medians and the median of the rounds' ratios. Both digests must
// agree, or it exits 1.
//
//   sha256_bench [ROUNDS]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <wincrypt.h>

#include "sha256/sha256.h"

static const DWORD kSize = 64u << 20;
static const DWORD kBlock = 64u << 10;

static bool HashHelper(const unsigned char *data, unsigned char digest[32]) {
  Sha256Context ctx;
  Sha256Begin(&ctx);
  for (DWORD at = 0; at < kSize; at += kBlock) Sha256Add(&ctx, data + at, kBlock);
  Sha256End(&ctx, digest);
  return true;
}

// As the updater would with the provider named: verify-only context, the
// hash's own object, its value read once.
static bool HashCryptoApi(const unsigned char *data, unsigned char digest[32]) {
  HCRYPTPROV provider;
  HCRYPTHASH hash;
  if (!CryptAcquireContextA(&provider, NULL, "Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES,
                            CRYPT_VERIFYCONTEXT))
    return false;
  bool ok = CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) != 0;
  if (ok) {
    for (DWORD at = 0; ok && at < kSize; at += kBlock) ok = CryptHashData(hash, data + at, kBlock, 0) != 0;
    DWORD size = 32;
    ok = ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == 32;
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return ok;
}

// Seconds one hash of the buffer takes, or a negative number on failure.
static double Time(bool (*hash)(const unsigned char *, unsigned char *), const unsigned char *data,
                   unsigned char digest[32]) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  bool ok = hash(data, digest);
  QueryPerformanceCounter(&end);
  return ok ? (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart : -1;
}

static int Compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double Median(double *v, int n) {
  qsort(v, n, sizeof *v, Compare);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5;
  if (rounds < 1 || rounds > 100) rounds = 5;
  unsigned char *data = (unsigned char *)VirtualAlloc(NULL, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!data) {
    printf("no memory for %lu bytes\n", (unsigned long)kSize);
    return 1;
  }
  unsigned int x = 1;  // bytes that repeat nowhere, every page touched first
  for (DWORD i = 0; i < kSize; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = (unsigned char)(x >> 24);
  }
  double helper[100], cryptoApi[100], ratio[100];
  for (int r = 0; r < rounds; ++r) {
    unsigned char a[32], b[32];
    double ta, tb;
    if (r % 2) {
      tb = Time(HashCryptoApi, data, b);
      ta = Time(HashHelper, data, a);
    } else {
      ta = Time(HashHelper, data, a);
      tb = Time(HashCryptoApi, data, b);
    }
    if (tb < 0) {
      printf("CryptoAPI's SHA-256 failed: error %lu\n", (unsigned long)GetLastError());
      return 1;
    }
    if (memcmp(a, b, 32)) {
      printf("the digests differ\n");
      return 1;
    }
    helper[r] = kSize / ta / 1e6;
    cryptoApi[r] = kSize / tb / 1e6;
    ratio[r] = helper[r] / cryptoApi[r];
    printf("round %d: helper %.1f MB/s, CryptoAPI %.1f MB/s, helper/CryptoAPI %.3f\n", r + 1, helper[r],
           cryptoApi[r], ratio[r]);
  }
  printf("median of %d rounds: helper %.1f MB/s, CryptoAPI %.1f MB/s, helper/CryptoAPI %.3f\n", rounds,
         Median(helper, rounds), Median(cryptoApi, rounds), Median(ratio, rounds));
  return 0;
}
