/*
 * Reads the version service's XML answer into at most one offered package per known part. Parse
 * errors are logged, and whatever tree was built is still searched.
 */
#include "center/update/version_answer.h"

#include <cctype>

#include "common/http/xml.h"
#include "common/log/log.h"
#include "platform/text/char_case.h"

namespace nv {
namespace {

std::string Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// The version comes from the "V" attribute and the address from the first URLS/URL path; both are
// trimmed before the empty checks.
std::optional<OfferedPackage> PackageOf(TXMLTag& ver) {
    OfferedPackage package{Trimmed(ver.Attribute("V")), {}};
    if (TXMLTag* url = ver.FindPath({"URLS", "URL"})) package.url = Trimmed(url->Text());
    if (package.version.empty() || package.url.empty()) return std::nullopt;
    return package;
}

}  // namespace

VersionAnswer ParseVersionAnswer(std::string_view text) {
    VersionAnswer answer;
    TXML xml;
    if (!xml.Parse(std::string(text)))
        for (const std::string& error : xml.Errors()) LogWarning("TCheckVerUpdateThr answer: " + error);
    TXMLTag* vers = xml.Root().FindPath({"Result", "Vers"});
    if (vers == nullptr) return answer;
    // Each Ver under Vers is read in turn, and its ENT attribute is upper-cased before comparison.
    for (TXMLTag* ver = vers->FindChild("Ver"); ver != nullptr; ver = vers->FindNext()) {
        const std::string part = win::AsciiUpperCase(ver->Attribute("ENT"));
        std::optional<OfferedPackage> package = PackageOf(*ver);
        // An incomplete Ver is skipped before its part is looked at, so it never replaces an
        // earlier good one.
        if (!package) continue;
        if (part == "APP") answer.application = package;
        if (part == "BIN_NVDATA") answer.definitions = package;
    }
    return answer;
}

}  // namespace nv
