/*
 * Builds the version query from the configured address by substituting placeholders with the
 * distribution id, the hashed user id and the installed versions.
 */
#include "center/update/version_query.h"

#include <cstdint>

#include "common/password/password.h"
#include "platform/text/char_case.h"

namespace nv {
namespace {

// Replaces every occurrence of placeholder (ASCII letter case ignored) in text.
std::string ReplaceIgnoringCase(const std::string& text, std::string_view placeholder, const std::string& value) {
    // Matching runs on lower-cased copies while text is copied from the original, so everything
    // outside the placeholders keeps its case. ASCII lower-casing keeps byte positions equal.
    const std::string lowerText = win::AsciiLowerCase(text);
    const std::string lowerPlaceholder = win::AsciiLowerCase(placeholder);
    std::string out;
    size_t from = 0;
    for (size_t at = lowerText.find(lowerPlaceholder); at != std::string::npos;
         at = lowerText.find(lowerPlaceholder, from)) {
        out.append(text, from, at - from);
        out += value;
        // The search continues in the original text past the match, so an inserted value is never
        // searched again. "a%CFG_I%b" with "7" gives "a7b".
        from = at + placeholder.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace

std::string UserIdHashText(std::string_view userId) {
    // The cast prints hash values of 2^63 and above as negative numbers.
    return std::to_string(static_cast<int64_t>(Hash64(win::AsciiLowerCase(userId))));
}

std::string VersionPartsText(const VersionQueryInput& input) {
    std::string parts = "APP=" + input.appVersion + ",BIN_NVDATA=" + input.defVersion;
    if (!input.installed) parts += ",INST=1";
    return parts;
}

std::string BuildVersionQuery(const VersionQueryInput& input) {
    std::string query = ReplaceIgnoringCase(input.configUrl, "%cfg_i%", input.distId);
    query = ReplaceIgnoringCase(query, "%cfg_u%", UserIdHashText(input.userId));
    return ReplaceIgnoringCase(query, "%cfg_p%", VersionPartsText(input));
}

}  // namespace nv
