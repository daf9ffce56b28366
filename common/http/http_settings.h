// THTTPSettings: the proxy and the credentials of one HTTP request, and whether a download
// continues a partial file.
#pragma once

#include <string>

namespace nv {

struct THTTPSettings {
    std::string serverUser;
    std::string serverPassword;
    bool resume = false;  // continue a partial download at the end of the existing data
    std::string proxyServer;
    std::string proxyPort;
    std::string proxyUser;
    std::string proxyPassword;

    // Copies every field; no settings clears them all.
    void Assign(const THTTPSettings* from) { *this = from != nullptr ? *from : THTTPSettings{}; }
};

}  // namespace nv
