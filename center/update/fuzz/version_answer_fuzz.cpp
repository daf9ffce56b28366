// The version service's answer as any server could send it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "center/update/version_answer.h"
#include "common/version/version_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nv::VersionAnswer answer = nv::ParseVersionAnswer(text);
    // Whatever was offered compares without fault against a current version.
    if (answer.application) nv::CompareVersions("1.0.0.50", answer.application->version);
    if (answer.definitions) nv::CompareVersions("1.0.0.005", answer.definitions->version);
    nv::ParseVersionText(text);
    return 0;
}
