#include "addon/browser/marker/page_marker.h"

#include <exception>

#include "addon/browser/marker/marker_text.h"
#include "addon/engine/base/engine_log.h"

namespace mrg {
namespace {

using win::HtmlElement;

constexpr const char* kMarker = "MRGMARKER";

bool Holds(const std::string& html) { return html.find(kMarker) != std::string::npos; }

bool ParentHoldsMarker(const HtmlElement& element) {
    auto parent = element.parentElement();
    return parent && Holds(parent->outerHTML());
}

std::optional<HtmlElement> FirstLink(const HtmlElement& block) {
    auto links = block.getElementsByTagName("A");
    if (links.empty()) return std::nullopt;
    return links.front();
}

// The text after key in the address, up to the next "&".
std::string Parameter(const std::string& address, const std::string& key) {
    size_t at = address.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return address.substr(at, address.find('&', at) - at);
}

// Descendants (tag) of an element whose class is exactly one of the names.
std::vector<HtmlElement> OfClass(const HtmlElement& root, const std::string& tag, std::initializer_list<const char*> names) {
    std::vector<HtmlElement> out;
    for (auto& e : root.getElementsByTagName(tag)) {
        const std::string cls = e.className();
        for (const char* name : names) {
            if (cls == name) {
                out.push_back(e);
                break;
            }
        }
    }
    return out;
}

// Runs one result's marking; an error skips that result only.
template <class Body>
void EachResult(const char* engine, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        LogError(std::string("PageMarker.") + engine + " element skipped: " + e.what());
    }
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
        switch (engine) {
            case SearchEngine::Tarvex:
            case SearchEngine::Inbox: MarkTarvexPage(document, report); break;
            case SearchEngine::Google: MarkGooglePage(document, report); break;
            case SearchEngine::Yahoo: MarkYahooPage(document, report); break;
            case SearchEngine::Msn:
            case SearchEngine::Live: MarkMsnPage(document, report); break;
            case SearchEngine::Aol: MarkAOLPage(document, report); break;
            case SearchEngine::AskCom: MarkASKPage(document, report); break;
        }
    } catch (const std::exception& e) {
        LogError(std::string("PageMarker.Mark error ") + e.what());
    }
    return report;
}

bool PageMarker::Insert(HtmlElement& element, const std::string& where, const std::string& target,
                        MarkingReport& report) const {
    if (target.empty()) return false;
    auto rating = rate_(target);
    if (!rating) return false;
    if (!element.insertAdjacentHTML(where, MarkerHtml(target, ShieldFor(rating->colour, rating->goThere)))) return false;
    ++report.shields;
    return true;
}

void PageMarker::MarkTarvexPage(const win::HtmlDocument& document, MarkingReport& report) const {
    for (auto& result : document.ElementsWithAttribute("targeturl")) {
        EachResult("MarkTarvexPage", [&] {
            if (ParentHoldsMarker(result)) return;
            const std::string target = TargetFromLink(result.getAttribute("targeturl").value_or(""));
            for (auto& child : result.children()) {
                if (child.className() == "sl") {
                    Insert(child, "beforeEnd", target, report);
                    return;
                }
            }
            Insert(result, "afterEnd", target, report);
        });
    }
}

void PageMarker::MarkGooglePage(const win::HtmlDocument& document, MarkingReport& report) const {
    // Sponsored results: ids pa1, pa2, ... and an1, an2, ...
    for (const char* prefix : {"pa", "an"}) {
        for (int n = 1;; ++n) {
            auto ad = document.getElementById(prefix + std::to_string(n));
            if (!ad) break;
            EachResult("MarkGooglePage", [&] {
                if (ParentHoldsMarker(*ad)) return;
                auto link = ad->tagName() == "A" ? ad : FirstLink(*ad);
                if (!link) return;
                const std::string address = link->href();
                std::string target = Parameter(address, "adurl=");
                if (target.empty()) target = Parameter(address, "q=");
                Insert(*link, "afterEnd", TargetFromLink(UrlDecode(target)), report);
            });
        }
    }
    // Organic results: links of class "l".
    for (auto& link : document.getElementsByClassName("l")) {
        EachResult("MarkGooglePage", [&] {
            if (ParentHoldsMarker(link)) return;
            std::string address = link.href();
            const std::string interstitial = "/interstitial?url=";
            if (size_t at = address.find(interstitial); at != std::string::npos) address.erase(0, at + interstitial.size());
            const std::string target = TargetFromLink(address);
            std::optional<HtmlElement> lastTable;
            if (auto parent = link.parentElement()) {
                if (auto grandparent = parent->parentElement()) {
                    for (auto& child : grandparent->children()) {
                        if (child.tagName() == "TABLE") lastTable = child;
                    }
                }
            }
            if (lastTable) Insert(*lastTable, "beforeBegin", target, report);
            else Insert(link, "afterEnd", target, report);
        });
    }
}

void PageMarker::MarkYahooPage(const win::HtmlDocument& document, MarkingReport& report) const {
    std::vector<std::pair<HtmlElement, bool>> containers;  // (container, is "yschcont")
    for (auto& div : OfClass(*document.documentElement(), "DIV", {"res", "spns"})) containers.emplace_back(div, false);
    for (const char* id : {"east", "yschcont", "yschsec"}) {
        if (auto e = document.getElementById(id)) containers.emplace_back(*e, std::string(id) == "yschcont");
    }
    for (auto& [container, isMain] : containers) {
        for (auto& em : container.getElementsByTagName("EM")) {
            EachResult("MarkYahooPage", [&, isMain = isMain] {
                auto block = em.parentElement();
                if (!block || Holds(block->outerHTML())) return;
                std::string shown = em.innerText();
                if (shown.find('.') == std::string::npos) {
                    shown.clear();
                    for (auto& span : OfClass(*block, "SPAN", {"yschurl", "url"})) {
                        shown = span.innerText();
                        break;
                    }
                }
                auto link = FirstLink(*block);
                if (!link) return;
                const std::string target = TargetFromDisplayedText(shown);
                if (isMain && link->className() == "yschttl") {
                    if (auto parent = link->parentElement()) Insert(*parent, "beforeEnd", target, report);
                } else {
                    Insert(*link, isMain ? "afterEnd" : "beforeEnd", target, report);
                }
            });
        }
    }
}

void PageMarker::MarkMsnPage(const win::HtmlDocument& document, MarkingReport& report) const {
    for (const char* id : {"at", "ads_topC"}) {
        auto box = document.getElementById(id);
        if (!box) continue;
        for (auto& span : OfClass(*box, "SPAN", {"du"})) {
            EachResult("MarkMsnPage", [&] {
                if (!ParentHoldsMarker(span)) Insert(span, "afterEnd", TargetFromDisplayedText(span.innerText()), report);
            });
        }
    }
    for (const char* id : {"ar", "ads_rightC"}) {
        auto box = document.getElementById(id);
        if (!box) continue;
        for (auto& p : box->getElementsByTagName("P")) {
            EachResult("MarkMsnPage", [&] {
                const std::string shown = p.innerText();
                if (shown.find('.') == std::string::npos || ParentHoldsMarker(p)) return;
                auto parent = p.parentElement();
                auto headings = parent ? parent->getElementsByTagName("H3") : std::vector<HtmlElement>{};
                if (headings.empty()) return;
                Insert(headings.front(), "beforeEnd", TargetFromDisplayedText(shown), report);
            });
        }
    }
    if (auto box = document.getElementById("results")) {
        for (auto& heading : box->getElementsByTagName("H3")) {
            EachResult("MarkMsnPage", [&] {
                for (auto& link : heading.getElementsByTagName("A")) {
                    if (link.className() == "cached") continue;
                    if (!ParentHoldsMarker(link)) Insert(link, "afterEnd", TargetFromLink(link.href()), report);
                    return;
                }
            });
        }
    }
}

void PageMarker::MarkAOLPage(const win::HtmlDocument& document, MarkingReport& report) const {
    auto grid = document.getElementById("grid");
    if (!grid) return;
    auto walk = [&](const HtmlElement& result, bool redirect) {
        if (ParentHoldsMarker(result)) return;
        std::string shown;
        std::optional<HtmlElement> title;
        auto look = [&](const HtmlElement& in, const char* addressClass) {
            for (const char* tag : {"P", "SPAN"}) {
                for (auto& e : in.getElementsByTagName(tag)) {
                    const std::string cls = e.className();
                    if (cls == "title" && !title) title = e;
                    if (cls == addressClass && shown.empty()) shown = e.innerText();
                }
            }
        };
        if (redirect) {
            look(result, "durl");
        } else if (auto parent = result.parentElement()) {
            for (auto& child : parent->children()) {
                const std::string cls = child.className();
                if ((child.tagName() == "P" || child.tagName() == "SPAN") && cls == "deleted" && shown.empty())
                    shown = child.innerText();
            }
            look(result, "");
        }
        const std::string target = TargetFromDisplayedText(shown);
        HtmlElement at = title ? *title : result;
        Insert(at, title ? "beforeEnd" : "afterEnd", target, report);
    };
    for (auto& result : grid->getElementsByTagName("*")) {
        const std::string cls = result.className();
        const bool redirect = cls == "redirlink0" || cls == "redirlink1" || cls == "redirlink2";
        if (!redirect && cls != "find" && cls != "find indent") continue;
        EachResult("MarkAOLPage", [&] { walk(result, redirect); });
    }
}

void PageMarker::MarkASKPage(const win::HtmlDocument& document, MarkingReport& report) const {
    auto body = document.getElementById("bodi");
    if (!body) return;
    for (auto& div : body->getElementsByTagName("DIV")) {
        const std::string cls = div.className();
        if (cls == "gsl") {
            for (auto& result : OfClass(div, "*", {"nu"})) {
                EachResult("MarkASKPage", [&] {
                    if (Holds(result.outerHTML())) return;
                    std::optional<HtmlElement> lastL4, address;
                    for (auto& span : result.getElementsByTagName("SPAN")) {
                        if (span.className() == "L4") lastL4 = span, address.reset();
                        else if (span.className() == "T10" && lastL4 && !address) address = span;
                    }
                    if (!lastL4) return;
                    Insert(*lastL4, "afterEnd", TargetFromDisplayedText(address ? address->innerText() : ""), report);
                });
            }
        } else if (cls == "pad pl10 pr10 " || cls == "pad pl10 pr10 m_i") {
            EachResult("MarkASKPage", [&] {
                if (Holds(div.outerHTML())) return;
                for (auto& link : div.getElementsByTagName("A")) {
                    if (link.className() != "L4") continue;
                    Insert(div, "beforeEnd", TargetFromLink(link.href()), report);
                    return;
                }
            });
        }
    }
}

}  // namespace mrg
