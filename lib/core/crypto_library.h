// The calls of the TLS library's crypto part that the app makes itself,
// looked up when first needed: the first frame loads none of it, and the
// network's TLS brings the same library in anyway once it starts.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace morvaleq {

#define MORVALEQ_CRYPTO_CALLS(CALL) \
  CALL(BIO_free)                    \
  CALL(BIO_new_mem_buf)             \
  CALL(ERR_clear_error)             \
  CALL(EVP_CIPHER_CTX_free)         \
  CALL(EVP_CIPHER_CTX_new)          \
  CALL(EVP_CIPHER_fetch)            \
  CALL(EVP_CIPHER_free)             \
  CALL(EVP_EncryptFinal_ex)         \
  CALL(EVP_EncryptInit_ex)          \
  CALL(EVP_EncryptUpdate)           \
  CALL(PEM_read_bio_X509)           \
  CALL(RAND_bytes)                  \
  CALL(X509_cmp)                    \
  CALL(X509_free)                   \
  CALL(X509_get_default_cert_dir)   \
  CALL(X509_get_default_cert_dir_env) \
  CALL(X509_subject_name_hash)

struct CryptoLibrary {
#define MORVALEQ_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  MORVALEQ_CRYPTO_CALLS(MORVALEQ_CRYPTO_MEMBER)
#undef MORVALEQ_CRYPTO_MEMBER
};

// The calls, all found; null (and said once in the log) when the library or
// one of them is missing. Loaded once, then kept for the process.
const CryptoLibrary* cryptoLibrary();

}  // namespace morvaleq
