// The engine's way to the network: the online test, the two download operations and the
// rating service's methods with their answers.
//
// A service method M with parameters P is posted to <base>/M with the body "CU=" and the
// packed parameters (TCryptURL). Answers are XML read with MXMLParserC; element names are
// matched case-insensitively, texts trimmed and entity-decoded. Every malformed answer is
// logged with the method's name and what was missing, and counts as a failed call.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "addon/engine/online/crypt_url.h"
#include "addon/engine/online/http_get_serial.h"

namespace mrg {

class MXMLTokenC;

// The built-in address of the rating service (the CONFIG text's MRG_SERVICE).
inline constexpr char kBuiltInServiceBase[] = "https://rating.tarvex.example/mrg.asmx";

// Module-wide service base: the built-in address until the plug-in sets MRG_SERVICE's value
// (also an empty one). Guarded by its own mutex.
std::string ServiceBase();
void SetServiceBase(std::string base);

// The system reports a connection, or failing that the network-alive test says so.
bool IsOnline();

// true only for status 200; the body comes back in any case. With bodyFromQuery and a "?"
// in the URL, the part after the first "?" is posted as form data to the part before it.
// Offline: no request, false.
bool DownloadText(const std::string& url, std::string& text, bool bodyFromQuery);
// true when the status is 2xx and the whole file came; another status deletes the file.
// Offline: no request, false.
bool DownloadFile(const std::string& url, const std::filesystem::path& file, bool resume,
                  THTTPGetSerial::Progress progress = {}, void* progressData = nullptr,
                  const std::string& progressMutex = {});

// The first element of that name at any depth below (and not including) from, or nullptr.
MXMLTokenC* FindElement(const MXMLTokenC& from, std::string_view name);
// The trimmed, entity-decoded text of the child of that name ("" when missing).
std::string ChildText(const MXMLTokenC& parent, std::string_view name);

struct GoogleInfoAnswer {
    std::string result, matchedUrlPart, matchedHashCode, dateOfDb, err;
};
// The GoogleInfo element's children; nothing (and why) without the element.
std::optional<GoogleInfoAnswer> ParseGoogleInfo(std::string_view xml, std::string* why = nullptr);

inline constexpr size_t kWhoisFieldCount = 19;
using WhoisFields = std::array<std::string, kWhoisFieldCount>;  // in MWhoIsC::kFieldNames order
std::optional<WhoisFields> ParseWhois(std::string_view xml, std::string* why = nullptr);

enum class ReviewResult { Failed, Accepted, LoginRefused };
ReviewResult ParseReviewResult(std::string_view xml, std::string* why = nullptr);

struct ReviewRequest {
    std::string toolbarId;   // "TB_ID" of the toolbar
    std::string url;         // the site's URL (percent-encoded here)
    std::string nick;        // UTF-8
    uint16_t categories = 0; // mask; sent as the first 11 digits of the "0"/"1" text, bit 0 first
    std::string review;      // UTF-8
    std::string language;    // the translator's current language code
    std::string password;    // sent as its MD5 digest only
};

class MRatingServiceC {
public:
    explicit MRatingServiceC(std::string base) : base_(std::move(base)) {}
    const std::string& Base() const { return base_; }

    // base + "/" + method + "?CU=" + packed parameters.
    std::string CallUrl(std::string_view method, TCryptURL& params) const;

    std::optional<GoogleInfoAnswer> GetGoogleInfo(const std::string& url) const;
    std::optional<WhoisFields> GetWhois(const std::string& domain, const std::string& ip) const;
    ReviewResult GetReview(const ReviewRequest& review) const;
    // Posts "t=0&d=" + version; true for status 200, with the answer text.
    bool SendNewVersion(const std::string& version, std::string& answer) const;

private:
    bool Call(std::string_view method, TCryptURL& params, std::string& answer) const;
    std::string base_;
};

// The 16-character "0"/"1" text of a category mask, bit 0 first.
std::string CategoryMaskText(uint16_t mask);

}  // namespace mrg
