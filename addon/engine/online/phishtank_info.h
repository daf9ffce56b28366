// MPhishTankInfoC: the module's access to PhishTank's API (token, revoke, per-URL checks).
//
// The application key, API key, shared secret and user name are settings read through the
// engine's configuration (PHISHTANK_APP_KEY, PHISHTANK_API_KEY, PHISHTANK_SECRET,
// PHISHTANK_USER), and the API address is PHISHTANK_API; their defaults, the values PhishTank
// gave the add-on, are lines of the add-on's CONFIG text. Requests carry secrets, so the address must be https (a loopback host
// may use http, for test services); any other address switches PhishTank off with a log line.
//
// Token requests are serialised across processes by the named mutex
// "Mut_PhishTankInfo_BeginActions" (a process that finds it taken makes no request); at most
// three are made until a failed check resets the count.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "addon/engine/cache/cache_entries.h"

namespace mrg {

class IConfigSource;

struct PhishTankSettings {
    std::string apiBase;  // scheme and host, without "/api/"
    std::string appKey, apiKey, secret, user;
};

// The defaults (the CONFIG text's lines), and the settings as the configuration gives them.
PhishTankSettings DefaultPhishTankSettings();
PhishTankSettings ReadPhishTankSettings(IConfigSource* config);

class MPhishTankInfoC {
public:
    static constexpr const char* kMutexName = "Mut_PhishTankInfo_BeginActions";
    static constexpr int kMaxTokenRequests = 3;

    explicit MPhishTankInfoC(PhishTankSettings settings);
    // False when the address was refused.
    bool Enabled() const { return enabled_; }

    bool RequestToken();
    bool RevokeToken();
    // The answer for the URL (a new entry keyed by it), or nothing on any failure.
    std::unique_ptr<MPhishTankC> CheckURL(const std::string& url);

    bool HasToken() const;
    std::string Token() const;
    int TokenRequests() const;

    // The signature of a query (the part after "?"): pairs split at "&", sorted by their
    // text ignoring case, joined as name and value without "=", the secret in front, MD5
    // in lower-case hex.
    static std::string Signature(std::string_view query, std::string_view secret);

private:
    void DropToken(bool resetCounter);
    std::string Url(const std::string& signedQuery, const std::string& sentQuery) const;

    PhishTankSettings settings_;
    bool enabled_ = true;
    mutable std::mutex lock_;  // guards token_, hasToken_, requests_
    std::string token_;
    bool hasToken_ = false;
    int requests_ = 0;
};

// Parses the answers (exposed for tests and fuzzing).
std::optional<std::string> ParsePhishTankToken(std::string_view xml);
bool ParsePhishTankRevoked(std::string_view xml);
// Fills answer from "url0"; false when the answer has errorText or no url0 (why says which).
bool ParsePhishTankCheck(std::string_view xml, MPhishTankC& answer, std::string* why = nullptr);

}  // namespace mrg
