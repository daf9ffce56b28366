/*
 * Verifies data against the built-in public key, either as given or read from disk together with
 * its signature. ReadSignedFile reads the package, then the same path with kSignatureSuffix
 * appended, each within its own size bound, and passes both to Verify. Each refusal is logged, and
 * its reason is copied to why when why is given.
 */
#include "common/sign/built_in_key.h"

#include "common/log/log.h"
#include "common/sign/file_bytes.h"

namespace nv::sign {

bool VerifyWithBuiltInKey(std::string_view what, std::string_view data, std::string_view signature) {
    std::string why;
    if (Verify(data, signature, BuiltInPublicKey(), &why)) return true;
    LogError("Signature.Verify REFUSED " + std::string(what) + ": " + why);
    return false;
}

std::optional<std::string> ReadSignedFile(const std::string& hostPath, std::string* why) {
    std::string reason;
    auto refuse = [&](std::string text) -> std::optional<std::string> {
        LogError("Signature.Verify REFUSED " + hostPath + ": " + text);
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    std::optional<std::string> data = ReadFileBytes(hostPath, kMaxPackageBytes, &reason);
    if (!data) return refuse(reason);
    std::optional<std::string> signature = ReadFileBytes(hostPath + kSignatureSuffix, kMaxSignatureFileBytes, &reason);
    // The prefix tells a missing signature apart from an unreadable package.
    if (!signature) return refuse("no signature: " + reason);
    if (!Verify(*data, *signature, BuiltInPublicKey(), &reason)) return refuse(reason);
    return data;
}

}  // namespace nv::sign
