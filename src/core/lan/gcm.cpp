#include "lan/gcm.h"

#include <climits>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace nv::lan {

namespace {

// A share's connection threads may still be sealing a frame while the process exits; OpenSSL's own
// clean-up at exit would free its tables under them. The process's end frees everything anyway.
// (Only the first initialisation decides, so this runs before anything else here uses OpenSSL.)
const bool g_openssl_kept_to_the_end = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void check(int ok, const char* what) {
    if (ok != 1) throw std::runtime_error(std::string("AES-GCM: ") + what);
}

} // namespace

void random_bytes(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        int chunk = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
        if (RAND_bytes(out, chunk) != 1) throw std::runtime_error("no secure random bytes");
        out += chunk;
        n -= static_cast<std::size_t>(chunk);
    }
}

Gcm::Gcm(const Key& key) : m_enc(EVP_CIPHER_CTX_new()), m_dec(EVP_CIPHER_CTX_new()) {
    if (!m_enc || !m_dec) {
        EVP_CIPHER_CTX_free(m_enc);
        EVP_CIPHER_CTX_free(m_dec);
        throw std::runtime_error("AES-GCM: no context");
    }
    // The key schedule is set once; each message only sets its nonce.
    check(EVP_EncryptInit_ex(m_enc, EVP_aes_256_gcm(), nullptr, key.data(), nullptr), "key");
    check(EVP_DecryptInit_ex(m_dec, EVP_aes_256_gcm(), nullptr, key.data(), nullptr), "key");
}

Gcm::~Gcm() {
    EVP_CIPHER_CTX_free(m_enc);
    EVP_CIPHER_CTX_free(m_dec);
}

void Gcm::seal(const std::uint8_t* nonce, const std::uint8_t* plain, std::size_t n,
               std::uint8_t* out, std::uint8_t* tag, const std::uint8_t* aad, std::size_t aad_size) {
    check(EVP_EncryptInit_ex(m_enc, nullptr, nullptr, nullptr, nonce), "nonce");
    int len = 0;
    int aad_len = 0;
    if (aad_size > 0)
        check(EVP_EncryptUpdate(m_enc, nullptr, &aad_len, aad, static_cast<int>(aad_size)), "aad");
    if (n > 0) check(EVP_EncryptUpdate(m_enc, out, &len, plain, static_cast<int>(n)), "encrypt");
    int tail = 0;
    check(EVP_EncryptFinal_ex(m_enc, out + len, &tail), "final");
    check(EVP_CIPHER_CTX_ctrl(m_enc, EVP_CTRL_GCM_GET_TAG, kTagSize, tag), "tag");
}

bool Gcm::open(const std::uint8_t* nonce, const std::uint8_t* cipher, std::size_t n,
               const std::uint8_t* tag, std::uint8_t* out, const std::uint8_t* aad,
               std::size_t aad_size) {
    check(EVP_DecryptInit_ex(m_dec, nullptr, nullptr, nullptr, nonce), "nonce");
    int len = 0;
    int aad_len = 0;
    if (aad_size > 0)
        check(EVP_DecryptUpdate(m_dec, nullptr, &aad_len, aad, static_cast<int>(aad_size)), "aad");
    if (n > 0) check(EVP_DecryptUpdate(m_dec, out, &len, cipher, static_cast<int>(n)), "decrypt");
    check(EVP_CIPHER_CTX_ctrl(m_dec, EVP_CTRL_GCM_SET_TAG, kTagSize,
                              const_cast<std::uint8_t*>(tag)),
          "tag");
    int tail = 0;
    return EVP_DecryptFinal_ex(m_dec, out + len, &tail) == 1;
}

} // namespace nv::lan
