#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace nv::lan {

using Key = std::array<std::uint8_t, 32>;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Bytes from the system's cryptographically secure generator; throws std::runtime_error.
void random_bytes(std::uint8_t* out, std::size_t n);

// AES-256-GCM with one key, a fresh nonce per message, optional additional data.
class Gcm {
public:
    explicit Gcm(const Key& key);
    ~Gcm();
    Gcm(const Gcm&) = delete;
    Gcm& operator=(const Gcm&) = delete;

    // Writes ciphertext (n bytes) to out and the tag to tag; out may be plain itself.
    void seal(const std::uint8_t* nonce, const std::uint8_t* plain, std::size_t n,
              std::uint8_t* out, std::uint8_t* tag, const std::uint8_t* aad = nullptr,
              std::size_t aad_size = 0);
    // Writes plaintext (n bytes) to out (which may be cipher); false when the tag does not match
    // (compared in constant time by OpenSSL).
    bool open(const std::uint8_t* nonce, const std::uint8_t* cipher, std::size_t n,
              const std::uint8_t* tag, std::uint8_t* out, const std::uint8_t* aad = nullptr,
              std::size_t aad_size = 0);

private:
    EVP_CIPHER_CTX* m_enc = nullptr;
    EVP_CIPHER_CTX* m_dec = nullptr;
};

} // namespace nv::lan
