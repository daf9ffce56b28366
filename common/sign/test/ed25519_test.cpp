// Ed25519 through OpenSSL: what verifies, and each kind of bad key or signature refused
// with its reason.
#include "common/sign/ed25519.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

namespace {

using nv::sign::SigningKey;

const std::string kData = "MSCF\0\0\0\0 a package's bytes";

TEST(Ed25519Test, ASignatureVerifiesOverItsBytesWithItsKey) {
    SigningKey key = SigningKey::Generate();
    std::string signature = key.Sign(kData);
    EXPECT_EQ(signature.size(), nv::sign::kSignatureSize);
    // The sentinel shows that Verify leaves why alone when it succeeds.
    std::string why = "untouched";
    EXPECT_TRUE(nv::sign::Verify(kData, signature, key.Public(), &why));
    EXPECT_EQ(why, "untouched");
    // An empty file can be signed too.
    EXPECT_TRUE(nv::sign::Verify("", key.Sign(""), key.Public(), &why)) << why;
}

TEST(Ed25519Test, BadSignaturesAreRefusedWithTheirReason) {
    SigningKey key = SigningKey::Generate();
    SigningKey other = SigningKey::Generate();
    const std::string good = key.Sign(kData);
    std::string flipped = good;
    // Flipping the low bit of one byte keeps the length at 64, so the refusal has to come from the
    // signature check, not the length check.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    struct Case {
        const char* what;
        std::string data;
        std::string signature;
        std::string reason;
    };
    // A wrong length is refused with its byte count. Every 64-byte signature that fails, whether
    // the data, a bit, the key or all zeros is wrong, gives the same reason.
    const std::vector<Case> cases = {
        {"empty signature", kData, "", "signature is 0 bytes, an Ed25519 signature is 64"},
        {"truncated signature", kData, good.substr(0, 63), "signature is 63 bytes"},
        {"signature with a byte more", kData, good + "x", "signature is 65 bytes"},
        {"signature of other bytes", kData + "!", good, "not made over these bytes"},
        {"one bit of the signature changed", kData, flipped, "not made over these bytes"},
        {"signature of another key", kData, other.Sign(kData), "not made over these bytes"},
        {"all zero signature", kData, std::string(64, '\0'), "not made over these bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        // Every case is checked against key's public half, so the other-key case is signed by
        // other but verified with key.
        EXPECT_FALSE(nv::sign::Verify(c.data, c.signature, key.Public(), &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

// The public half must come out the same from the public PEM, the private PEM and the raw bytes. A
// key reloaded from its private PEM must make signatures that the original public key accepts.
TEST(Ed25519Test, KeysGoThroughPemAndRawBytes) {
    SigningKey key = SigningKey::Generate();
    std::string why;
    auto fromPublic = nv::sign::PublicKeyFromPem(key.PublicPem(), &why);
    ASSERT_TRUE(fromPublic) << why;
    EXPECT_EQ(*fromPublic, key.Public());
    auto fromPrivate = nv::sign::PublicKeyFromPem(key.PrivatePem(), &why);
    ASSERT_TRUE(fromPrivate) << why;
    EXPECT_EQ(*fromPrivate, key.Public());
    auto again = SigningKey::FromPem(key.PrivatePem(), &why);
    ASSERT_TRUE(again) << why;
    EXPECT_TRUE(nv::sign::Verify(kData, again->Sign(kData), key.Public(), &why)) << why;

    const nv::sign::PublicKey publicKey = key.Public();
    std::string raw(publicKey.begin(), publicKey.end());
    auto fromBytes = nv::sign::PublicKeyFromBytes(raw, &why);
    ASSERT_TRUE(fromBytes) << why;
    EXPECT_EQ(*fromBytes, key.Public());
}

TEST(Ed25519Test, KeysOfTheWrongKindOrLengthAreRefused) {
    std::string why;
    // Raw bytes of 31, 33 and 0 bytes all fail; the exact message is pinned only for 31.
    EXPECT_FALSE(nv::sign::PublicKeyFromBytes(std::string(31, 'k'), &why));
    EXPECT_EQ(why, "public key is 31 bytes, an Ed25519 key is 32");
    EXPECT_FALSE(nv::sign::PublicKeyFromBytes(std::string(33, 'k'), &why));
    EXPECT_FALSE(nv::sign::PublicKeyFromBytes("", &why));

    // An EC key in good PEM is still not an Ed25519 key.
    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(ec, nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PUBKEY(bio, ec), 1);
    char* text = nullptr;
    // BIO_get_mem_data points text into the BIO's own buffer, so the string copy must be taken
    // before BIO_free.
    long size = BIO_get_mem_data(bio, &text);
    std::string ecPem(text, static_cast<size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(ec);
    EXPECT_FALSE(nv::sign::PublicKeyFromPem(ecPem, &why));
    EXPECT_EQ(why, "the key is not an Ed25519 key");

    EXPECT_FALSE(nv::sign::PublicKeyFromPem("", &why));
    EXPECT_NE(why.find("no PEM key"), std::string::npos) << why;
    std::string pem = SigningKey::Generate().PublicPem();
    // Half a PEM is refused without pinning its reason.
    EXPECT_FALSE(nv::sign::PublicKeyFromPem(pem.substr(0, pem.size() / 2), &why));
    // A valid public-key PEM is refused where a private key is expected.
    EXPECT_FALSE(SigningKey::FromPem(pem, &why)) << "a public key is no private key";
    EXPECT_NE(why.find("no PEM private key"), std::string::npos) << why;
}

}  // namespace
