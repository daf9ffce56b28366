// The public key built into the programs, and the checks made with it. The key comes from
// the CMake cache variable NORVANE_RELEASE_PUBKEY (a PEM public key file) when it is set;
// otherwise the build makes a development key pair once in its own tree (signing/ of the
// build folder, never part of the sources) and builds in its public half.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/sign/ed25519.h"

namespace nv::sign {

const PublicKey& BuiltInPublicKey();
// True when the built-in key is the build's development key.
bool BuiltInKeyIsDevelopment();
// The development private key file of this build; empty when a release key is built in.
std::string DevelopmentPrivateKeyFile();

// Verifies signature over data with the built-in key. A refusal is logged as
// "Signature.Verify REFUSED <what>: <reason>".
bool VerifyWithBuiltInKey(std::string_view what, std::string_view data, std::string_view signature);

// Bounds of what is read: a package, and its signature file (a few bytes more than a
// signature, so that an overlong one is refused for its length, not as unreadable).
inline constexpr uint64_t kMaxPackageBytes = 512ull << 20;
inline constexpr uint64_t kMaxSignatureFileBytes = 4096;

// Reads hostPath and hostPath + ".sig" once each and verifies them with the built-in key:
// the package's bytes when the signature holds, else nullopt (the reason logged and in why).
std::optional<std::string> ReadSignedFile(const std::string& hostPath, std::string* why = nullptr);

}  // namespace nv::sign
