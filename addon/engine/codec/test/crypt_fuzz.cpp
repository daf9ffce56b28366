// Decodes arbitrary bytes with the whole-file codec, and reads them as a value-stream cache
// file (version, count, entries of key, expiry and a string), as the engine does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "addon/engine/codec/crypt_stream.h"
#include "addon/engine/codec/crypt_zlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        mrg::TCryptZlib codec;
        (void)codec.Decode(bytes);
    } catch (const mrg::ECryptError&) {
    }
    mrg::TCryptFileReader reader;
    if (!reader.OpenMemory(bytes)) return 0;
    uint16_t version;
    uint32_t count;
    if (!reader.ReadU16(version) || !reader.ReadU32(count)) return 0;
    for (uint32_t i = 0; i < count && i < 100000; ++i) {
        uint16_t itemVersion;
        std::string key, extra;
        double expiry;
        if (!reader.ReadU16(itemVersion) || !reader.ReadString(key) || !reader.ReadDouble(expiry) ||
            !reader.ReadString(extra)) {
            break;
        }
    }
    return 0;
}
