// The version query: the "ConfigURL" text with its placeholders replaced, and the number
// that stands for the user id in it.
#pragma once

#include <string>
#include <string_view>

namespace nv {

// Hash64 of the lower-cased user id ("UID"), written as a signed decimal number.
std::string UserIdHashText(std::string_view userId);

struct VersionQueryInput {
    std::string configUrl;    // "ConfigURL"
    std::string distId;       // "DISTID"
    std::string userId;       // "UID"
    std::string appVersion;   // of "Norvane.exe" in the program folder, "N/A" when unreadable
    std::string defVersion;   // stored in "BIN_NVDATA.HCF"
    bool installed = false;   // "Installed" is "1": no first-run report
};

// "APP=<app>,BIN_NVDATA=<def>", then ",INST=1" when not yet installed.
std::string VersionPartsText(const VersionQueryInput& input);
// configUrl with "%cfg_i%", "%cfg_u%" and "%cfg_p%" (any letter case) replaced, unencoded.
std::string BuildVersionQuery(const VersionQueryInput& input);

}  // namespace nv
