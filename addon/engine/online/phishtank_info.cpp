/*
 * Talks to PhishTank's API. Settings start from the built-in CONFIG lines and are overridden by
 * non-empty configured values. The constructor switches the module off for any address that is
 * neither https nor loopback. CheckURL makes sure a token exists through RequestToken, which
 * serialises requests across processes with a named mutex and counts attempts. It then sends a
 * signed check.url query and parses url0 into a new entry. RevokeToken revokes the token and drops
 * it. lock_ guards only the token state and is never held during a network call.
 */
#include "addon/engine/online/phishtank_info.h"

#include <algorithm>
#include <vector>

#include "addon/engine/base/engine_config.h"
#include "addon/engine/base/engine_log.h"
#include "addon/engine/online/crypt_url.h"
#include "addon/engine/online/rating_client.h"
#include "addon/engine/xml/xml_parser.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/net/http.h"
#include "platform/net/network.h"
#include "platform/text/char_case.h"
#include "platform/toolbar/config_text.h"

namespace mrg {
namespace {

const MXMLTokenC* Results(const MXMLParserC& p) { return p.Root().Path({"response", "results"}); }

std::string PathText(const MXMLTokenC* from, std::string_view name) {
    return from == nullptr ? std::string() : ChildText(*from, name);
}

}  // namespace

PhishTankSettings DefaultPhishTankSettings() {
    const std::string_view text = BuiltInConfigText();
    // A key missing from the CONFIG text gives an empty value.
    auto line = [text](const char* key) { return win::ConfigTextValue(text, key).value_or(std::string()); };
    return {line("PHISHTANK_API"), line("PHISHTANK_APP_KEY"), line("PHISHTANK_API_KEY"), line("PHISHTANK_SECRET"),
            line("PHISHTANK_USER")};
}

PhishTankSettings ReadPhishTankSettings(IConfigSource* config) {
    PhishTankSettings s = DefaultPhishTankSettings();
    if (config == nullptr) return s;
    // The current value is offered to GetCfgStr and is replaced only when the call succeeds with
    // non-empty text, so an empty configured setting keeps the built-in default.
    auto read = [config](const char* key, std::string& value) {
        std::string v;
        if (config->GetCfgStr(key, value, v) && !v.empty()) value = v;
    };
    read("PHISHTANK_API", s.apiBase);
    read("PHISHTANK_APP_KEY", s.appKey);
    read("PHISHTANK_API_KEY", s.apiKey);
    read("PHISHTANK_SECRET", s.secret);
    read("PHISHTANK_USER", s.user);
    return s;
}

MPhishTankInfoC::MPhishTankInfoC(PhishTankSettings settings) : settings_(std::move(settings)) {
    while (!settings_.apiBase.empty() && settings_.apiBase.back() == '/') settings_.apiBase.pop_back();
    auto parts = win::SplitHttpUrl(settings_.apiBase);
    std::string host = parts ? parts->host : std::string();
    // The port is cut for the loopback check ("localhost:8080" becomes "localhost"), except when
    // the host holds "]", whose colons may belong to a bracketed address.
    if (const size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
        host = host.substr(0, colon);
    if (!parts || (!parts->secure && !win::IsLoopbackHost(host))) {
        enabled_ = false;
        LogError("MPhishTankInfoC refuses the address " + settings_.apiBase +
                 " (keys and tokens go only over https); PhishTank is off");
    }
}

std::string MPhishTankInfoC::Signature(std::string_view query, std::string_view secret) {
    std::vector<std::string> pairs;
    size_t at = 0;
    // Splitting runs to one past the end so the last pair is taken. Empty pieces, such as the one
    // between the two "&" of "a=1&&b=2", are skipped.
    while (at <= query.size()) {
        const size_t amp = query.find('&', at);
        const size_t end = amp == std::string_view::npos ? query.size() : amp;
        if (end > at) pairs.emplace_back(query.substr(at, end - at));
        at = end + 1;
    }
    // Example: "b=2&A=1" sorts to "A=1", "b=2" (compared as "a=1" < "b=2"), and the signed text is
    // the secret followed by "A1b2".
    std::sort(pairs.begin(), pairs.end(), [](const std::string& a, const std::string& b) {
        return win::AsciiLowerCase(a) < win::AsciiLowerCase(b);
    });
    std::string text(secret);
    for (const auto& p : pairs) {
        const size_t eq = p.find('=');
        // Only the first "=" is removed, so "x=a=b" contributes "xa=b"; a pair without "=" is used
        // whole.
        text += eq == std::string::npos ? p : p.substr(0, eq) + p.substr(eq + 1);
    }
    return Md5Hex(text, false);
}

std::string MPhishTankInfoC::Url(const std::string& signedQuery, const std::string& sentQuery) const {
    // The signature covers signedQuery while sentQuery goes on the wire, so CheckURL can sign the
    // raw URL yet send it percent-encoded.
    return settings_.apiBase + "/api/?" + sentQuery + "&sig=" + Signature(signedQuery, settings_.secret);
}

bool MPhishTankInfoC::HasToken() const {
    std::lock_guard<std::mutex> hold(lock_);
    return hasToken_;
}
std::string MPhishTankInfoC::Token() const {
    std::lock_guard<std::mutex> hold(lock_);
    return token_;
}
int MPhishTankInfoC::TokenRequests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

void MPhishTankInfoC::DropToken(bool resetCounter) {
    std::lock_guard<std::mutex> hold(lock_);
    token_.clear();
    hasToken_ = false;
    if (resetCounter) requests_ = 0;
}

bool MPhishTankInfoC::RequestToken() {
    if (!enabled_) return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A held token ends the call here, without touching the named mutex or the counter.
        if (hasToken_) return true;
        if (requests_ >= kMaxTokenRequests) {
            LogInfo("MPhishTankInfoC.RequestToken skipped: " + std::to_string(requests_) + " requests failed");
            return false;
        }
    }
    std::unique_ptr<win::Mutex> mutex;
    try {
        mutex = std::make_unique<win::Mutex>(kMutexName);
    } catch (const std::exception& e) {
        LogError(std::string("MPhishTankInfoC.RequestToken mutex: ") + e.what());
        return false;
    }
    // The wait is zero: if another process holds the mutex, this call gives up at once without
    // counting an attempt.
    const win::WaitResult w = mutex->Wait(0);
    if (w != win::WaitResult::Signaled && w != win::WaitResult::Abandoned) {
        LogInfo("MPhishTankInfoC.RequestToken another process asks for a token");
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Every attempt counts, successful ones too, but the count is checked only while no token
        // is held.
        ++requests_;
    }
    const std::string query = "app_key=" + settings_.appKey + "&responseformat=xml&version=1&" +
                              "action=auth.token.request&api_key=" + settings_.apiKey +
                              "&username=" + settings_.user;
    std::string answer;
    const bool ok = DownloadText(Url(query, query), answer, false);
    mutex->Release();
    auto token = ok ? ParsePhishTankToken(answer) : std::nullopt;
    if (!token) {
        if (ok) LogError("MPhishTankInfoC.RequestToken malformed answer: no response/results/token");
        return false;
    }
    std::lock_guard<std::mutex> hold(lock_);
    token_ = *token;
    hasToken_ = true;
    return true;
}

bool MPhishTankInfoC::RevokeToken() {
    if (!enabled_) return false;
    const std::string token = Token();
    if (token.empty()) return false;
    const std::string query = "app_key=" + settings_.appKey + "&responseformat=xml&version=1&" +
                              "action=auth.token.revoke&token=" + token + "&username=" + settings_.user;
    std::string answer;
    const bool ok = DownloadText(Url(query, query), answer, false) && ParsePhishTankRevoked(answer);
    if (!ok) LogWarning("MPhishTankInfoC.RevokeToken failed");
    // The local token is dropped whatever the outcome, but the request counter stays.
    DropToken(false);
    return ok;
}

std::unique_ptr<MPhishTankC> MPhishTankInfoC::CheckURL(const std::string& url) {
    if (!enabled_) return nullptr;
    if (!HasToken() && !RequestToken()) return nullptr;
    // The token is read again because another thread may drop it after HasToken; an empty token
    // ends the check.
    const std::string token = Token();
    if (token.empty()) return nullptr;
    const std::string head = "version=1&action=check.url&app_key=" + settings_.appKey + "&token=" + token +
                             "&responseformat=xml&url=";
    std::string answer;
    if (!DownloadText(Url(head + url, head + PercentEncode(url)), answer, false)) {
        LogWarning("MPhishTankInfoC.CheckURL request failed: " + url);
        return nullptr;
    }
    auto entry = std::make_unique<MPhishTankC>();
    entry->key = url;
    std::string why;
    if (!ParsePhishTankCheck(answer, *entry, &why)) {
        LogError("MPhishTankInfoC.CheckURL " + why + "; token dropped");
        // Any parse failure drops the token. Only an errorText answer also resets the counter, so
        // malformed answers keep counting toward kMaxTokenRequests.
        DropToken(why.starts_with("errorText"));
        return nullptr;
    }
    return entry;
}

std::optional<std::string> ParsePhishTankToken(std::string_view xml) {
    MXMLParserC p;
    p.SetText(std::string(xml));
    p.Parse();
    std::string token = PathText(Results(p), "token");
    if (token.empty()) return std::nullopt;
    return token;
}

bool ParsePhishTankRevoked(std::string_view xml) {
    MXMLParserC p;
    p.SetText(std::string(xml));
    p.Parse();
    return PathText(Results(p), "result") == "revoked";
}

bool ParsePhishTankCheck(std::string_view xml, MPhishTankC& answer, std::string* why) {
    MXMLParserC p;
    p.SetText(std::string(xml));
    p.Parse();
    const MXMLTokenC* results = Results(p);
    if (results != nullptr && results->Child("errorText") != nullptr) {
        if (why != nullptr) *why = "errorText: " + ChildText(*results, "errorText");
        return false;
    }
    const MXMLTokenC* url0 = results == nullptr ? nullptr : results->Child("url0");
    if (url0 == nullptr) {
        if (why != nullptr) *why = "malformed answer: no response/results/url0";
        return false;
    }
    answer.phishId = ChildText(*url0, "phish_id");
    answer.inDatabase = ChildText(*url0, "in_database") == "true";
    // verified and valid can hold only for URLs in the database: in_database "false" with verified
    // "true" gives false. Each comparison is exact, made on the text after ChildText decodes and
    // trims it.
    answer.verified = answer.inDatabase && ChildText(*url0, "verified") == "true";
    answer.valid = answer.inDatabase && ChildText(*url0, "valid") == "true";
    return true;
}

}  // namespace mrg
