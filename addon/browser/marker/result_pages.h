// Which search engine's result page an address shows. Engines are numbered by their switch
// in the plug-in's settings (MODIF_TARVEX is 0, MODIF_LIVE 7).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace mrg {

enum class SearchEngine { Tarvex = 0, Inbox = 1, Google = 2, Yahoo = 3, Msn = 4, AskCom = 5, Aol = 6, Live = 7 };
inline constexpr int kSearchEngineCount = 8;

// The maker's own search site and the Inbox search site.
inline constexpr std::string_view kTarvexSearchHost = "www.tarvex.example";
inline constexpr std::string_view kInboxSearchHost = "www.inbox.com";

// The settings key of an engine's switch ("MODIF_GOOGLE").
std::string_view EngineSwitchKey(SearchEngine engine);

// Switches by engine number; true marks that engine's pages.
using EngineSwitches = std::array<bool, kSearchEngineCount>;

// Whether the address (lower case) is a result page of that engine.
bool IsResultPage(std::string_view lowerUrl, SearchEngine engine);

// The first engine, in marking order (maker's site, Inbox, Google, Yahoo, MSN, Live, AOL,
// Ask), whose switch is on and whose result page the address is.
std::optional<SearchEngine> ResultPageEngine(std::string_view lowerUrl, const EngineSwitches& switches);

}  // namespace mrg
