// Ed25519 detached signatures over bytes in memory, through OpenSSL (EVP_PKEY_ED25519 with
// EVP_DigestSign/EVP_DigestVerify and no separate digest). A signature file holds the 64
// raw signature bytes and nothing else; key files are PEM as `openssl genpkey -algorithm
// ed25519` and `openssl pkey -pubout` write them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nv::sign {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;
// A package's signature lies beside it under the package's name with this appended.
inline constexpr const char* kSignatureSuffix = ".sig";

using PublicKey = std::array<uint8_t, kPublicKeySize>;

// The raw public key of a PEM public key (SubjectPublicKeyInfo) or of a PEM private key;
// nullopt with the reason in why when the text holds no Ed25519 key.
std::optional<PublicKey> PublicKeyFromPem(std::string_view pem, std::string* why);

// The raw public key from its bytes; nullopt with the reason when they are not 32.
std::optional<PublicKey> PublicKeyFromBytes(std::string_view bytes, std::string* why);

// True when signature is the Ed25519 signature of data under key; otherwise false with the
// reason in why (wrong length, empty, not made over these bytes with this key).
bool Verify(std::string_view data, std::string_view signature, const PublicKey& key, std::string* why);

// A private key; owns its OpenSSL object.
class SigningKey {
public:
    static SigningKey Generate();
    // nullopt with the reason when pem holds no Ed25519 private key.
    static std::optional<SigningKey> FromPem(std::string_view pem, std::string* why);
    ~SigningKey();
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;

    std::string PrivatePem() const;
    std::string PublicPem() const;
    PublicKey Public() const;
    // The 64 signature bytes of data.
    std::string Sign(std::string_view data) const;

private:
    struct Impl;
    explicit SigningKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace nv::sign
