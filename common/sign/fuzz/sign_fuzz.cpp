// Key and signature files from outside: the PEM readers and the verifier must take any
// bytes. The first byte picks what the rest is read as.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/sign/ed25519.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string why;
    switch (data[0] % 4) {
        case 0:
            (void)nv::sign::PublicKeyFromPem(rest, &why);
            break;
        case 1:
            (void)nv::sign::SigningKey::FromPem(rest, &why);
            break;
        case 2: {
            // A signature file over a fixed message with a fixed key.
            static const nv::sign::PublicKey key = {
                0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
                0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
            (void)nv::sign::Verify("", rest, key, &why);
            break;
        }
        default: {
            // The first 32 bytes as a raw key, the rest as a signature of those 32 bytes.
            auto key = nv::sign::PublicKeyFromBytes(rest.substr(0, 32), &why);
            if (key) (void)nv::sign::Verify(rest.substr(0, 32), rest.substr(32), *key, &why);
            break;
        }
    }
    return 0;
}
