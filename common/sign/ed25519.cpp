/*
 * Wraps the OpenSSL Ed25519 calls for reading public keys, verifying signatures, and holding,
 * exporting and using a private key. Each OpenSSL object is owned by a unique_ptr with its
 * matching free call, so every early return releases it. The free functions report failure through
 * an optional why string and return nullopt or false. The SigningKey methods throw runtime_error
 * instead.
 */
#include "common/sign/ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace nv::sign {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The library's own words for its last failure, and its queue emptied for the next call.
std::string OpenSslText() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no detail";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

void SetWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

BioPtr MemoryBio(std::string_view bytes) {
    // BIO_new_mem_buf takes an int length, so longer input gives nullptr, which callers report as
    // key text too large.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // An empty or failed buffer gives an empty string instead of copying from a null pointer.
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

bool IsEd25519(EVP_PKEY* key) { return key && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519; }

PublicKey RawPublic(EVP_PKEY* key) {
    PublicKey raw{};
    size_t size = raw.size();
    // Fails unless exactly raw.size() bytes come back.
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size())
        throw std::runtime_error("Ed25519 public key unreadable: " + OpenSslText());
    return raw;
}

}  // namespace

std::optional<PublicKey> PublicKeyFromPem(std::string_view pem, std::string* why) {
    BioPtr bio = MemoryBio(pem);
    if (!bio) {
        SetWhy(why, "key text too large");
        return std::nullopt;
    }
    PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        // The failed PUBKEY read queued an error and moved the BIO's read position, so both are
        // reset before retrying the text as a private key.
        ERR_clear_error();
        bio = MemoryBio(pem);
        // A private key names its public key too; no password is ever asked for.
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    }
    if (!key) {
        SetWhy(why, "no PEM key: " + OpenSslText());
        return std::nullopt;
    }
    if (!IsEd25519(key.get())) {
        SetWhy(why, "the key is not an Ed25519 key");
        return std::nullopt;
    }
    return RawPublic(key.get());
}

std::optional<PublicKey> PublicKeyFromBytes(std::string_view bytes, std::string* why) {
    if (bytes.size() != kPublicKeySize) {
        SetWhy(why, "public key is " + std::to_string(bytes.size()) + " bytes, an Ed25519 key is " +
                        std::to_string(kPublicKeySize));
        return std::nullopt;
    }
    PublicKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

bool Verify(std::string_view data, std::string_view signature, const PublicKey& key, std::string* why) {
    // The length is checked first, so a wrong-sized signature gets its own reason and no OpenSSL
    // call is made.
    if (signature.size() != kSignatureSize) {
        SetWhy(why, "signature is " + std::to_string(signature.size()) + " bytes, an Ed25519 signature is " +
                        std::to_string(kSignatureSize));
        return false;
    }
    // Builds a fresh key object from the raw bytes on every call.
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey) {
        SetWhy(why, "public key unusable: " + OpenSslText());
        return false;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // No digest is named, because Ed25519 hashes the message itself inside the one-shot
    // DigestVerify.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        SetWhy(why, "verification could not start: " + OpenSslText());
        return false;
    }
    int result = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    if (result != 1) {
        // A mismatch queues an error; clearing it keeps that error out of the next OpenSslText.
        ERR_clear_error();
        SetWhy(why, "the signature was not made over these bytes with this key");
        return false;
    }
    return true;
}

struct SigningKey::Impl {
    PkeyPtr key;
};

// Impl keeps the OpenSSL key out of the header; the destructor and moves are defaulted here, where
// Impl is complete.
SigningKey::SigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

SigningKey SigningKey::Generate() {
    // Returns a new key owned by the caller, which is reset into Impl right away.
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!raw) throw std::runtime_error("Ed25519 key generation failed: " + OpenSslText());
    auto impl = std::make_unique<Impl>();
    impl->key.reset(raw);
    return SigningKey(std::move(impl));
}

std::optional<SigningKey> SigningKey::FromPem(std::string_view pem, std::string* why) {
    BioPtr bio = MemoryBio(pem);
    if (!bio) {
        SetWhy(why, "key text too large");
        return std::nullopt;
    }
    // The callback returns 0 for any password request, so an encrypted key fails instead of asking
    // for a password.
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    if (!key) {
        SetWhy(why, "no PEM private key: " + OpenSslText());
        return std::nullopt;
    }
    if (!IsEd25519(key.get())) {
        SetWhy(why, "the key is not an Ed25519 key");
        return std::nullopt;
    }
    auto impl = std::make_unique<Impl>();
    impl->key = std::move(key);
    return SigningKey(std::move(impl));
}

std::string SigningKey::PrivatePem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Written without encryption, since no cipher is passed.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), impl_->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("private key not writable: " + OpenSslText());
    return BioText(bio.get());
}

std::string SigningKey::PublicPem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), impl_->key.get()) != 1)
        throw std::runtime_error("public key not writable: " + OpenSslText());
    return BioText(bio.get());
}

// A moved-from SigningKey has no impl_, so these methods need a key that has not been moved from.
PublicKey SigningKey::Public() const { return RawPublic(impl_->key.get()); }

std::string SigningKey::Sign(std::string_view data) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::string signature(kSignatureSize, '\0');
    size_t size = signature.size();
    // Throws if any step fails, or if OpenSSL reports a signature of a length other than
    // kSignatureSize.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        size != kSignatureSize)
        throw std::runtime_error("signing failed: " + OpenSslText());
    return signature;
}

}  // namespace nv::sign
