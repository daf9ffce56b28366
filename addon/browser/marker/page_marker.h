// Marks a search engine's result page: each result's target is rated and a shield
// (MarkerHtml) is inserted beside the result, once per page. The walks follow each engine's
// result layout; an element that fails is skipped, and a page that already holds a marker is
// left as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "addon/browser/marker/result_pages.h"
#include "platform/browser/html_document.h"

namespace mrg {

struct TargetRating {
    uint8_t colour = 0;  // 0 Gray, 1 Green, 2 Yellow, 3 Red
    bool goThere = true;
};

// Rates a target address; nothing when the check fails (the result then gets no shield).
using RateTarget = std::function<std::optional<TargetRating>(const std::string& target)>;

struct MarkingReport {
    bool handled = false;        // the page is this engine's result page (marked now or before)
    bool alreadyMarked = false;  // it held a marker before
    int shields = 0;             // shields inserted now
};

class PageMarker {
public:
    explicit PageMarker(RateTarget rate) : rate_(std::move(rate)) {}

    // Marks the document when the address (lower case) is a result page of the engine.
    MarkingReport Mark(const win::HtmlDocument& document, const std::string& lowerUrl, SearchEngine engine) const;

private:
    void MarkTarvexPage(const win::HtmlDocument& document, MarkingReport& report) const;
    void MarkGooglePage(const win::HtmlDocument& document, MarkingReport& report) const;
    void MarkYahooPage(const win::HtmlDocument& document, MarkingReport& report) const;
    void MarkMsnPage(const win::HtmlDocument& document, MarkingReport& report) const;
    void MarkAOLPage(const win::HtmlDocument& document, MarkingReport& report) const;
    void MarkASKPage(const win::HtmlDocument& document, MarkingReport& report) const;

    // Rates the target and inserts its shield at where of the element; false when skipped.
    bool Insert(win::HtmlElement& element, const std::string& where, const std::string& target,
                MarkingReport& report) const;

    RateTarget rate_;
};

}  // namespace mrg
