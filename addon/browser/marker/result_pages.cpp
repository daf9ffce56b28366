/*
 * Recognises a search engine's result page by substring tests on the lower-case address, and maps
 * each engine to its settings key. IsResultPage pairs one host test with one path test per engine.
 * ResultPageEngine tries the engines in marking order and returns the first whose switch is on and
 * whose test passes.
 */
#include "addon/browser/marker/result_pages.h"

#include <initializer_list>

namespace mrg {
namespace {

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool HasAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (auto part : parts) {
        if (Has(text, part)) return true;
    }
    return false;
}

constexpr SearchEngine kMarkingOrder[] = {SearchEngine::Tarvex, SearchEngine::Inbox, SearchEngine::Google,
                                          SearchEngine::Yahoo,  SearchEngine::Msn,   SearchEngine::Live,
                                          SearchEngine::Aol,    SearchEngine::AskCom};

}  // namespace

std::string_view EngineSwitchKey(SearchEngine engine) {
    // This table is indexed by the enum's number, so its order must follow the enum (AskCom 5, Aol
    // 6, Live 7) rather than the marking order.
    static constexpr std::string_view kKeys[] = {"MODIF_TARVEX", "MODIF_INBOX", "MODIF_GOOGLE", "MODIF_YAHOO",
                                                 "MODIF_MSN",    "MODIF_ASKCOM", "MODIF_AOL",   "MODIF_LIVE"};
    return kKeys[static_cast<int>(engine)];
}

bool IsResultPage(std::string_view u, SearchEngine engine) {
    switch (engine) {
        case SearchEngine::Tarvex: return Has(u, kTarvexSearchHost) && HasAny(u, {"/search", "/pages/", "/rl/"});
        case SearchEngine::Inbox: return Has(u, kInboxSearchHost) && HasAny(u, {"/search", "/pages/", "/rl/"});
        case SearchEngine::Google: return Has(u, "google.") && Has(u, "search?");
        case SearchEngine::Yahoo: return Has(u, "yahoo.") && Has(u, "/search");
        case SearchEngine::Msn: return Has(u, "msn.") && Has(u, "/results.aspx");
        case SearchEngine::Live: return Has(u, "live.") && Has(u, "/results.aspx");
        case SearchEngine::Aol: return Has(u, "aol.") && Has(u, "/search?");
        case SearchEngine::AskCom: return Has(u, "ask.") && Has(u, "/web?");
    }
    return false;
}

std::optional<SearchEngine> ResultPageEngine(std::string_view lowerUrl, const EngineSwitches& switches) {
    for (SearchEngine engine : kMarkingOrder) {
        if (switches[static_cast<int>(engine)] && IsResultPage(lowerUrl, engine)) return engine;
    }
    return std::nullopt;
}

}  // namespace mrg
