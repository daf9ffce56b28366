// Marks a search engine's result page: each result's target is rated and a shield
// (MarkerHtml) is inserted beside the result, once per page. The walks follow each engine's
// result layout and run inside the page, so a page of many results costs two calls into it;
// an element that fails is skipped, and a page that already holds a marker is left as it is.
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
    // Finds every result in one call into the page, rates them here and inserts their shields
    // in one more call.
    void MarkResults(const win::HtmlDocument& document, SearchEngine engine, MarkingReport& report) const;

    RateTarget rate_;
};

}  // namespace mrg
