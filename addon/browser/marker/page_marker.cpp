#include "addon/browser/marker/page_marker.h"

#include <atomic>
#include <exception>

#include "addon/browser/marker/marker_text.h"
#include "addon/browser/marker/page_walks.h"
#include "addon/engine/base/engine_log.h"

namespace mrg {
namespace {

constexpr const char* kMarker = "MRGMARKER";

// The text after key in the address, up to the next "&".
std::string Parameter(const std::string& address, const std::string& key) {
    size_t at = address.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return address.substr(at, address.find('&', at) - at);
}

// A sponsored Google result leads through the engine: its target is in "adurl=" or "q=".
std::string AdTarget(const std::string& address) {
    std::string target = Parameter(address, "adurl=");
    if (target.empty()) target = Parameter(address, "q=");
    return TargetFromLink(UrlDecode(target));
}

// An organic Google result may lead through the engine's warning page.
std::string OrganicTarget(std::string address) {
    const std::string interstitial = "/interstitial?url=";
    if (size_t at = address.find(interstitial); at != std::string::npos) address.erase(0, at + interstitial.size());
    return TargetFromLink(address);
}

// The target of a found result, read as its walk says.
std::string TargetOf(const std::string& how, const std::string& text) {
    if (how == "shown") return TargetFromDisplayedText(text);
    if (how == "ad") return AdTarget(text);
    if (how == "organic") return OrganicTarget(text);
    return TargetFromLink(text);
}

// Names one walk's places in the page, apart from any other walk at the same time.
std::string NextToken() {
    static std::atomic<uint64_t> next{1};
    return std::to_string(next++);
}

}  // namespace

MarkingReport PageMarker::Mark(const win::HtmlDocument& document, const std::string& lowerUrl,
                               SearchEngine engine) const {
    MarkingReport report;
    if (!IsResultPage(lowerUrl, engine)) return report;
    report.handled = true;
    try {
        if (document.getElementById(kMarker)) {
            LogInfo("domain is allready marked");
            report.alreadyMarked = true;
            return report;
        }
        MarkResults(document, engine, report);
    } catch (const std::exception& e) {
        LogError(std::string("PageMarker.Mark error ") + e.what());
    }
    return report;
}

void PageMarker::MarkResults(const win::HtmlDocument& document, SearchEngine engine, MarkingReport& report) const {
    const std::string token = NextToken();
    auto found = document.RunInPage(FindResultsFunction(engine), {{token}});
    if (!found) {
        LogError("PageMarker: the results of the page could not be found");
        return;
    }
    win::PageRows inserts{{token}};
    for (size_t index = 0; index < found->size(); ++index) {
        const auto& row = (*found)[index];
        if (row.size() == 2 && row[0] == "error") {
            LogError("PageMarker element skipped: " + row[1]);
            continue;
        }
        if (row.size() != 3) continue;
        const std::string target = TargetOf(row[0], row[2]);
        if (target.empty()) continue;
        auto rating = rate_(target);
        if (!rating) continue;
        inserts.push_back({std::to_string(index), row[1], MarkerHtml(target, ShieldFor(rating->colour, rating->goThere))});
    }
    auto inserted = document.RunInPage(InsertMarkersFunction(), inserts);
    if (!inserted) {
        LogError("PageMarker: the shields could not be inserted");
        return;
    }
    for (const auto& row : *inserted) {
        if (row.size() == 1) ++report.shields;
        else if (row.size() == 2) LogError("PageMarker: a shield could not be inserted: " + row[1]);
    }
}

}  // namespace mrg
