/*
 * Carries the engine's calls to the rating service. DownloadText and DownloadFile check that the
 * machine is online and run one THTTPGetSerial exchange. MRatingServiceC packs each call's
 * parameters into one CU parameter with TCryptURL and sends it as a POST body through
 * DownloadText. It parses the XML answer by finding the element with a depth-bounded search and
 * reading its direct children as trimmed text. The service base address is process-wide and
 * guarded by g_baseLock.
 */
#include "addon/engine/online/rating_client.h"

#include <mutex>

#include "addon/engine/base/engine_log.h"
#include "addon/engine/cache/cache_entries.h"
#include "addon/engine/xml/xml_parser.h"
#include "platform/net/network.h"

namespace mrg {
namespace {

std::mutex g_baseLock;  // guards g_base
std::string g_base = kBuiltInServiceBase;

// Text made only of whitespace gives an empty string.
std::string Trimmed(std::string_view s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

// Answers deeper than this are not searched (a hostile answer cannot make the search deep).
constexpr int kMaxSearchDepth = 32;

// All direct children are compared before any is descended into, then each subtree is searched in
// order; the start's own name is never compared. Depth 0 looks at children, so matches up to 33
// levels below the start are found.
MXMLTokenC* Find(const MXMLTokenC& from, std::string_view name, int depth) {
    if (depth > kMaxSearchDepth) return nullptr;
    for (size_t i = 0; i < from.ChildCount(); ++i) {
        MXMLTokenC* c = from.ChildAt(i);
        if (SameXmlName(c->Name(), name)) return c;
    }
    for (size_t i = 0; i < from.ChildCount(); ++i) {
        if (MXMLTokenC* f = Find(*from.ChildAt(i), name, depth + 1)) return f;
    }
    return nullptr;
}

void SetWhy(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
}

}  // namespace

std::string ServiceBase() {
    // A copy is taken under the lock, so a concurrent SetServiceBase cannot change the text
    // mid-read.
    std::lock_guard<std::mutex> hold(g_baseLock);
    return g_base;
}

void SetServiceBase(std::string base) {
    std::lock_guard<std::mutex> hold(g_baseLock);
    g_base = std::move(base);
}

bool IsOnline() { return win::InternetGetConnectedState() || win::IsNetworkAlive(); }

bool DownloadText(const std::string& url, std::string& text, bool bodyFromQuery) {
    text.clear();
    if (!IsOnline()) {
        LogInfo("DownloadText offline, no request: " + url);
        return false;
    }
    THTTPGetSerial get;
    get.url = url;
    const size_t q = url.find('?');
    if (bodyFromQuery && q != std::string::npos) {
        get.url = url.substr(0, q);
        get.body = url.substr(q + 1);
    }
    get.GetText(text);
    if (get.error != win::HttpError::None) return false;  // logged by the exchange
    // Only status 200 counts; any other status fails, though text then still holds that answer's
    // body.
    if (get.status != 200) {
        if (get.error == win::HttpError::None)
            LogWarning("DownloadText " + get.url + " answered status " + std::to_string(get.status));
        return false;
    }
    return true;
}

bool DownloadFile(const std::string& url, const std::filesystem::path& file, bool resume,
                  THTTPGetSerial::Progress progress, void* progressData, const std::string& progressMutex) {
    if (!IsOnline()) {
        LogInfo("DownloadFile offline, no request: " + url);
        return false;
    }
    THTTPGetSerial get;
    get.url = url;
    get.resume = resume;
    get.progress = std::move(progress);
    get.progressData = progressData;
    get.progressMutex = progressMutex;
    return get.GetFile(file);
}

MXMLTokenC* FindElement(const MXMLTokenC& from, std::string_view name) { return Find(from, name, 0); }

std::string ChildText(const MXMLTokenC& parent, std::string_view name) {
    // Only a direct child is read. A missing child gives empty text, and entities are decoded
    // before trimming.
    const MXMLTokenC* c = parent.Child(name);
    return c == nullptr ? std::string() : Trimmed(DecodeEntities(c->Text()));
}

std::optional<GoogleInfoAnswer> ParseGoogleInfo(std::string_view xml, std::string* why) {
    MXMLParserC parser;
    parser.SetText(std::string(xml));
    parser.Parse();
    const MXMLTokenC* info = FindElement(parser.Root(), "GoogleInfo");
    if (info == nullptr) {
        SetWhy(why, "no GoogleInfo element");
        return std::nullopt;
    }
    // Missing fields become empty strings; only a missing GoogleInfo element fails.
    GoogleInfoAnswer a;
    a.result = ChildText(*info, "Result");
    a.matchedUrlPart = ChildText(*info, "MatchedURLPart");
    a.matchedHashCode = ChildText(*info, "MatchedHashCode");
    a.dateOfDb = ChildText(*info, "DateOfDB");
    a.err = ChildText(*info, "Err");
    return a;
}

std::optional<WhoisFields> ParseWhois(std::string_view xml, std::string* why) {
    MXMLParserC parser;
    parser.SetText(std::string(xml));
    parser.Parse();
    const MXMLTokenC* whois = FindElement(parser.Root(), "whois");
    if (whois == nullptr) {
        SetWhy(why, "no whois element");
        return std::nullopt;
    }
    // The assertion ties the field-name table to the array length, so each field is read under its
    // name in order.
    static_assert(MWhoIsC::kFieldCount == kWhoisFieldCount);
    WhoisFields f;
    for (size_t i = 0; i < kWhoisFieldCount; ++i) f[i] = ChildText(*whois, MWhoIsC::kFieldNames[i]);
    return f;
}

ReviewResult ParseReviewResult(std::string_view xml, std::string* why) {
    MXMLParserC parser;
    parser.SetText(std::string(xml));
    parser.Parse();
    const MXMLTokenC* result = FindElement(parser.Root(), "result");
    if (result == nullptr) {
        SetWhy(why, "no result element");
        return ReviewResult::Failed;
    }
    // An OK child is required. The Ex text then decides between a refused login and acceptance;
    // any other Ex text still counts as accepted.
    if (result->Child("OK") == nullptr) {
        SetWhy(why, "no OK element");
        return ReviewResult::Failed;
    }
    if (ChildText(*result, "Ex") == "Invalid username or password") return ReviewResult::LoginRefused;
    return ReviewResult::Accepted;
}

std::string CategoryMaskText(uint16_t mask) {
    // Bit 0 is the first character: mask 0x0005 gives "1010000000000000".
    std::string s(16, '0');
    for (int bit = 0; bit < 16; ++bit) {
        if (mask & (1u << bit)) s[bit] = '1';
    }
    return s;
}

std::string MRatingServiceC::CallUrl(std::string_view method, TCryptURL& params) const {
    // Pack sets RANDOMIZER, so params changes on every call; the packed text goes straight after
    // "CU=".
    return base_ + "/" + std::string(method) + "?CU=" + params.Pack();
}

bool MRatingServiceC::Call(std::string_view method, TCryptURL& params, std::string& answer) const {
    // Passing true makes DownloadText send "CU=..." as the POST body instead of in the URL.
    const bool ok = DownloadText(CallUrl(method, params), answer, true);
    if (!ok) LogWarning("MRatingServiceC." + std::string(method) + " call failed");
    return ok;
}

std::optional<GoogleInfoAnswer> MRatingServiceC::GetGoogleInfo(const std::string& url) const {
    TCryptURL p;
    p.Set("url", url);
    std::string answer;
    if (!Call("GetGoogleInfoCU", p, answer)) return std::nullopt;
    std::string why;
    auto a = ParseGoogleInfo(answer, &why);
    if (!a) LogError("MRatingServiceC.GetGoogleInfoCU malformed answer: " + why);
    return a;
}

std::optional<WhoisFields> MRatingServiceC::GetWhois(const std::string& domain, const std::string& ip) const {
    TCryptURL p;
    p.Set("url", domain);
    p.Set("ip", ip);
    std::string answer;
    if (!Call("GetWhoisCU", p, answer)) return std::nullopt;
    std::string why;
    auto a = ParseWhois(answer, &why);
    if (!a) LogError("MRatingServiceC.GetWhoisCU malformed answer: " + why);
    return a;
}

ReviewResult MRatingServiceC::GetReview(const ReviewRequest& r) const {
    TCryptURL p;
    p.Set("t", r.toolbarId);
    p.Set("id", "");
    // URL, nick and review are percent-encoded before TCryptURL escapes them; the password is sent
    // only as its upper-case MD5 hex.
    p.Set("url", PercentEncode(r.url));
    p.Set("usr", PercentEncode(r.nick));
    // Only the first 11 characters, bits 0 to 10, are sent; higher bits are dropped.
    p.Set("cats", CategoryMaskText(r.categories).substr(0, 11));
    p.Set("rev", PercentEncode(r.review));
    p.Set("lng", r.language);
    p.Set("pwdhash", Md5Hex(r.password, true));
    std::string answer;
    if (!Call("GetReviewCU", p, answer)) return ReviewResult::Failed;
    std::string why;
    const ReviewResult result = ParseReviewResult(answer, &why);
    if (result == ReviewResult::Failed) LogError("MRatingServiceC.GetReviewCU malformed answer: " + why);
    return result;
}

bool MRatingServiceC::SendNewVersion(const std::string& version, std::string& answer) const {
    // This call is not packed: t and d travel as plain fields, and bodyFromQuery still moves them
    // into a POST body.
    const bool ok = DownloadText(base_ + "/SendNewVersion?t=0&d=" + PercentEncode(version), answer, true);
    if (!ok) LogWarning("MRatingServiceC.SendNewVersion call failed");
    return ok;
}

}  // namespace mrg
