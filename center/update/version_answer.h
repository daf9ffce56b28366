// The version service's answer: <Result><Vers><Ver ENT=".." V=".."><URLS><URL>address</URL>
// </URLS></Ver>...</Vers></Result>, read with TXML. Only "APP" and "BIN_NVDATA" count.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nv {

struct OfferedPackage {
    std::string version;  // trimmed
    std::string url;      // trimmed
    bool operator==(const OfferedPackage&) const = default;
};

struct VersionAnswer {
    std::optional<OfferedPackage> application;  // "APP"
    std::optional<OfferedPackage> definitions;  // "BIN_NVDATA"
};

// A "Ver" without "URLS"/"URL", with an empty version or an empty address is ignored, as is
// any other part name (compared in capitals). The last good "Ver" of a part wins.
VersionAnswer ParseVersionAnswer(std::string_view text);

}  // namespace nv
