// The calls of the TLS library (its crypto part and its TLS part) that the
// app makes itself, looked up when first needed: the first frame loads none
// of it, and the network's TLS brings the same libraries in anyway once it
// starts.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace morvaleq {

#define MORVALEQ_CRYPTO_CALLS(CALL)     \
  CALL(ASN1_TIME_to_tm)                 \
  CALL(BIO_ctrl)                        \
  CALL(BIO_free)                        \
  CALL(BIO_new)                         \
  CALL(BIO_new_mem_buf)                 \
  CALL(BIO_read)                        \
  CALL(BIO_s_mem)                       \
  CALL(BIO_write)                       \
  CALL(CRYPTO_free)                     \
  CALL(d2i_X509)                        \
  CALL(ERR_clear_error)                 \
  CALL(ERR_error_string_n)              \
  CALL(ERR_get_error)                   \
  CALL(EVP_CIPHER_CTX_free)             \
  CALL(EVP_CIPHER_CTX_new)              \
  CALL(EVP_CIPHER_fetch)                \
  CALL(EVP_CIPHER_free)                 \
  CALL(EVP_EncryptFinal_ex)             \
  CALL(EVP_EncryptInit_ex)              \
  CALL(EVP_EncryptUpdate)               \
  CALL(i2d_X509)                        \
  CALL(OPENSSL_sk_num)                  \
  CALL(OPENSSL_sk_value)                \
  CALL(PEM_read_bio_X509)               \
  CALL(RAND_bytes)                      \
  CALL(X509_check_host)                 \
  CALL(X509_cmp)                        \
  CALL(X509_free)                       \
  CALL(X509_get_default_cert_dir)       \
  CALL(X509_get_default_cert_dir_env)   \
  CALL(X509_get0_notAfter)              \
  CALL(X509_get0_notBefore)             \
  CALL(X509_STORE_add_cert)             \
  CALL(X509_STORE_CTX_get0_chain)       \
  CALL(X509_STORE_CTX_get0_untrusted)   \
  CALL(X509_STORE_CTX_get_ex_data)      \
  CALL(X509_STORE_CTX_set_current_cert) \
  CALL(X509_STORE_CTX_set_error)        \
  CALL(X509_subject_name_hash)          \
  CALL(X509_verify_cert)                \
  CALL(X509_verify_cert_error_string)

// The TLS part's calls.
#define MORVALEQ_TLS_CALLS(CALL)           \
  CALL(SSL_CTX_ctrl)                       \
  CALL(SSL_CTX_free)                       \
  CALL(SSL_CTX_get_cert_store)             \
  CALL(SSL_CTX_load_verify_dir)            \
  CALL(SSL_CTX_new)                        \
  CALL(SSL_CTX_set_cert_verify_callback)   \
  CALL(SSL_CTX_set_options)                \
  CALL(SSL_CTX_set_verify)                 \
  CALL(SSL_ctrl)                           \
  CALL(SSL_do_handshake)                   \
  CALL(SSL_free)                           \
  CALL(SSL_get_error)                      \
  CALL(SSL_get_ex_data)                    \
  CALL(SSL_get_ex_data_X509_STORE_CTX_idx) \
  CALL(SSL_get_SSL_CTX)                    \
  CALL(SSL_get_verify_result)              \
  CALL(SSL_new)                            \
  CALL(SSL_read)                           \
  CALL(SSL_set0_rbio)                      \
  CALL(SSL_set0_wbio)                      \
  CALL(SSL_set1_host)                      \
  CALL(SSL_set_ex_data)                    \
  CALL(SSL_set_connect_state)              \
  CALL(SSL_set_hostflags)                  \
  CALL(SSL_write)                          \
  CALL(TLS_client_method)

struct CryptoLibrary {
#define MORVALEQ_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  MORVALEQ_CRYPTO_CALLS(MORVALEQ_CRYPTO_MEMBER)
  MORVALEQ_TLS_CALLS(MORVALEQ_CRYPTO_MEMBER)
#undef MORVALEQ_CRYPTO_MEMBER
};

// The calls, all found; null (and said once in the log) when a library or
// one of them is missing. Loaded once, then kept for the process.
const CryptoLibrary* cryptoLibrary();

}  // namespace morvaleq
