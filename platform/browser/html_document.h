// The document of a browser (the MSHTML stand-in): elements found by id, by tag or by
// attribute, their attributes, parents, HTML and text, insertAdjacentHTML, and the mouse and
// ready-state events of a document reported to a sink (HTMLDocumentEvents2).
//
// The operations run in a script world of their own in the page, apart from the page's
// scripts: a page cannot see them, replace the functions they use or send false events.
// An element stays usable as long as its document is shown; after a navigation its calls
// return empty results or false.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace win {

namespace browser_detail {
class Tab;
}

class HtmlElement {
public:
    std::string id() const;
    std::string tagName() const;    // upper case, as MSHTML gives it
    std::string className() const;
    std::optional<std::string> getAttribute(const std::string& name) const;
    bool setAttribute(const std::string& name, const std::string& value);
    std::optional<HtmlElement> parentElement() const;
    std::vector<HtmlElement> children() const;
    std::vector<HtmlElement> getElementsByTagName(const std::string& tag) const;
    std::string outerHTML() const;
    std::string innerHTML() const;
    std::string innerText() const;
    std::string href() const;  // links: the resolved address
    // where: "beforeBegin", "afterBegin", "beforeEnd" or "afterEnd" (any case).
    bool insertAdjacentHTML(const std::string& where, const std::string& html);
    // Where the element is drawn, in the tab's viewport (CSS pixels).
    struct Rect {
        double left = 0, top = 0, width = 0, height = 0;
    };
    std::optional<Rect> getBoundingClientRect() const;
    // Both handles name the same element of the same document.
    bool IsSameElement(const HtmlElement& other) const;

private:
    friend class browser_detail::Tab;
    friend class HtmlDocument;
    HtmlElement(std::weak_ptr<browser_detail::Tab> tab, std::string frameId, int64_t context, std::string object)
        : tab_(std::move(tab)), frameId_(std::move(frameId)), context_(context), object_(std::move(object)) {}
    std::optional<std::string> CallText(const char* function, const std::vector<std::string>& args = {}) const;

    std::weak_ptr<browser_detail::Tab> tab_;
    std::string frameId_;
    int64_t context_ = 0;
    std::string object_;  // the remote object of the element
};

// One mouse or ready-state event of a document (IHTMLEventObj).
struct HtmlEventObj {
    std::string type;                      // "mouseover", "mouseout", "click", "readystatechange"
    std::optional<HtmlElement> srcElement; // the element under the mouse
    int clientX = 0, clientY = 0, screenX = 0, screenY = 0;
    std::string readyState;                // readystatechange: the document's new state
    bool cancelled = false;                // click: the page's default action was prevented
};

// HTMLDocumentEvents2: runs on the browser's event thread.
class HtmlDocumentEvents {
public:
    virtual ~HtmlDocumentEvents() = default;
    virtual void onmouseover(const HtmlEventObj&) {}
    virtual void onmouseout(const HtmlEventObj&) {}
    virtual void onclick(const HtmlEventObj&) {}
    virtual void onreadystatechange(const HtmlEventObj&) {}
};

struct DocumentEventOptions {
    // A click on an element that matches this CSS selector (or lies inside one) is stopped in
    // the page before it bubbles: its default action (following a link) never happens. The
    // sink still hears it, with cancelled set. Empty: no click is stopped.
    std::string cancelClickSelector;
};

// A table of texts passed to and returned from a function run in the page.
using PageRows = std::vector<std::vector<std::string>>;

class HtmlDocument {
public:
    std::string URL() const;
    std::string title() const;
    std::string readyState() const;
    std::optional<HtmlElement> body() const;
    std::optional<HtmlElement> documentElement() const;
    std::optional<HtmlElement> getElementById(const std::string& id) const;
    std::vector<HtmlElement> getElementsByTagName(const std::string& tag) const;
    // Elements that carry the attribute (with that value, when given), in document order.
    std::vector<HtmlElement> ElementsWithAttribute(const std::string& name,
                                                   const std::optional<std::string>& value = std::nullopt) const;
    // Elements of a class (one of the names in their class attribute), in document order.
    std::vector<HtmlElement> getElementsByClassName(const std::string& name) const;

    // Runs function(rows) in our script world of the document, in one call into the page: the
    // way to walk or change many elements at once. The function returns an array of arrays;
    // strings come back as they are, other values as JSON text. Nothing when the call failed
    // or threw (logged). Elements found by one call can be kept for a later one in the world's
    // own globals, which the page cannot see.
    std::optional<PageRows> RunInPage(const std::string& function, const PageRows& rows = {}) const;

    // Connects a sink to this document (until the frame navigates); 0 when that failed.
    uint32_t Advise(std::shared_ptr<HtmlDocumentEvents> sink, const DocumentEventOptions& options = {});
    void Unadvise(uint32_t cookie);

private:
    friend class WebBrowser;
    HtmlDocument(std::weak_ptr<browser_detail::Tab> tab, std::string frameId)
        : tab_(std::move(tab)), frameId_(std::move(frameId)) {}
    std::vector<HtmlElement> Query(const char* function, const std::vector<std::string>& args) const;
    std::optional<HtmlElement> QueryOne(const char* function, const std::vector<std::string>& args) const;
    std::optional<std::string> EvaluateText(const char* expression) const;

    std::weak_ptr<browser_detail::Tab> tab_;
    std::string frameId_;
};

}  // namespace win
