/*
 * Implements HtmlElement and HtmlDocument by sending small JavaScript functions through the tab's
 * CallFunction. Each function runs either on a remote element object or, with an empty object id,
 * on the frame's document. Every operation first locks the weak tab pointer; once the tab is gone
 * it returns "", nullopt, an empty list, false or 0 instead of failing. Text results are read from
 * a value field by TextOf, and element results from object ids, which ElementsOf splits with the
 * tab's ArrayItems. Strings travel as call arguments wrapped by Arguments, not inside the script
 * text, so quotes or markup in them stay data.
 */
#include "platform/browser/html_document.h"

#include "platform/browser/browser_session.h"

namespace win {
namespace {

using browser_detail::Tab;
using cdp::Json;

// Wraps each string as an object with a value field, in order, so {"a", "b"} becomes
// [{"value":"a"}, {"value":"b"}], which the page function receives as its first and second
// parameters.
Json Arguments(const std::vector<std::string>& args) {
    Json list = Json::array();
    for (const auto& arg : args) list.push_back({{"value", arg}});
    return list;
}

// Gives text only when a result exists and holds a string under value. A missing result, a missing
// value, or null, a number or undefined all give nullopt, which callers turn into "" or false.
std::optional<std::string> TextOf(const std::optional<Json>& remote) {
    if (!remote) return std::nullopt;
    auto value = remote->find("value");
    if (value == remote->end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

// --- HtmlElement ---

std::optional<std::string> HtmlElement::CallText(const char* function, const std::vector<std::string>& args) const {
    // A tab that no longer exists means the element's browser is gone, so the call reports
    // nothing.
    auto tab = tab_.lock();
    if (!tab) return std::nullopt;
    // Text-returning calls pass true, and their result is read by TextOf from its value field.
    return TextOf(tab->CallFunction(frameId_, object_, function, Arguments(args), true));
}

std::string HtmlElement::id() const { return CallText("function() { return this.id; }").value_or(""); }

std::string HtmlElement::tagName() const {
    return CallText("function() { return this.tagName.toUpperCase(); }").value_or("");
}

std::string HtmlElement::className() const {
    return CallText("function() { return this.getAttribute('class') || ''; }").value_or("");
}

std::optional<std::string> HtmlElement::getAttribute(const std::string& name) const {
    return CallText("function(n) { return this.getAttribute(n); }", {name});
}

bool HtmlElement::setAttribute(const std::string& name, const std::string& value) {
    // The page function returns 'ok' only so that a string comes back. Success is just that a
    // string arrived, so a throwing call or a lost tab gives false.
    return CallText("function(n, v) { this.setAttribute(n, v); return 'ok'; }", {name, value}).has_value();
}

std::string HtmlElement::outerHTML() const { return CallText("function() { return this.outerHTML; }").value_or(""); }
std::string HtmlElement::innerHTML() const { return CallText("function() { return this.innerHTML; }").value_or(""); }

std::string HtmlElement::innerText() const {
    // Falls back to textContent and then to "" when innerText is null or undefined.
    return CallText("function() { return this.innerText ?? this.textContent ?? ''; }").value_or("");
}

// Elements whose href property is a string, such as links, give the resolved address. Others give
// their raw href attribute, or "" when they have none.
std::string HtmlElement::href() const {
    return CallText("function() { return typeof this.href === 'string' ? this.href : (this.getAttribute('href') || ''); }")
        .value_or("");
}

bool HtmlElement::insertAdjacentHTML(const std::string& where, const std::string& html) {
    // An unknown position such as "nowhere" makes the DOM call throw, so no 'ok' arrives and the
    // result is false.
    return CallText("function(w, h) { this.insertAdjacentHTML(w, h); return 'ok'; }", {where, html}).has_value();
}

std::optional<HtmlElement> HtmlElement::parentElement() const {
    auto tab = tab_.lock();
    if (!tab) return std::nullopt;
    // Passed false because the result is an element object, read from objectId. A null
    // parentElement carries no objectId and yields nullopt.
    auto remote = tab->CallFunction(frameId_, object_, "function() { return this.parentElement; }", Json::array(), false);
    if (!remote || !remote->contains("objectId")) return std::nullopt;
    // The parent handle shares this element's tab, frame and context.
    return HtmlElement(tab_, frameId_, context_, remote->value("objectId", ""));
}

namespace {

// Turns a remote array into handles. ArrayItems gives one object id per item, in array order, and
// make wraps each one. A lost tab, a failed call, or a result with no objectId all give an empty
// list.
std::vector<HtmlElement> ElementsOf(const std::shared_ptr<Tab>& tab, const std::string& frameId,
                                    const std::optional<Json>& remote,
                                    const std::function<HtmlElement(std::string)>& make) {
    std::vector<HtmlElement> elements;
    if (!tab || !remote || !remote->contains("objectId")) return elements;
    for (auto& object : tab->ArrayItems(frameId, remote->value("objectId", ""))) elements.push_back(make(std::move(object)));
    return elements;
}

}  // namespace

std::vector<HtmlElement> HtmlElement::children() const {
    auto tab = tab_.lock();
    if (!tab) return {};
    auto remote = tab->CallFunction(frameId_, object_, "function() { return Array.from(this.children); }",
                                    Json::array(), false);
    // Child handles keep this element's context_, whereas handles made by document queries get
    // context 0.
    return ElementsOf(tab, frameId_, remote, [&](std::string object) { return HtmlElement(tab_, frameId_, context_, std::move(object)); });
}

std::vector<HtmlElement> HtmlElement::getElementsByTagName(const std::string& tag) const {
    auto tab = tab_.lock();
    if (!tab) return {};
    auto remote = tab->CallFunction(frameId_, object_,
                                    "function(t) { return Array.from(this.getElementsByTagName(t)); }",
                                    Arguments({tag}), false);
    return ElementsOf(tab, frameId_, remote, [&](std::string object) { return HtmlElement(tab_, frameId_, context_, std::move(object)); });
}

// The four numbers travel as one JSON string, so a single value-returning call carries all of
// them.
std::optional<HtmlElement::Rect> HtmlElement::getBoundingClientRect() const {
    auto text = CallText(
        "function() { const r = this.getBoundingClientRect(); return JSON.stringify([r.left, r.top, r.width, r.height]); }");
    if (!text) return std::nullopt;
    // Parsed without exceptions. Malformed text gives a discarded value, which fails the array
    // check below.
    Json values = Json::parse(*text, nullptr, false);
    if (!values.is_array() || values.size() != 4) return std::nullopt;
    // The order matches the page's array: left, top, width, height.
    return Rect{values[0].get<double>(), values[1].get<double>(), values[2].get<double>(), values[3].get<double>()};
}

// Passes the other element as an objectId argument so the page compares both objects with ===. Two
// handles to one element are distinct remote objects, so only the page can tell that they match.
bool HtmlElement::IsSameElement(const HtmlElement& other) const {
    auto tab = tab_.lock();
    if (!tab) return false;
    auto remote = tab->CallFunction(frameId_, object_, "function(o) { return this === o; }",
                                    Json::array({{{"objectId", other.object_}}}), true);
    // A lost tab, a failed call or an absent value all count as not the same.
    return remote && remote->value("value", false);
}

// --- HtmlDocument ---

std::vector<HtmlElement> HtmlDocument::Query(const char* function, const std::vector<std::string>& args) const {
    auto tab = tab_.lock();
    if (!tab) return {};
    auto remote = tab->CallFunction(frameId_, "", function, Arguments(args), false);
    return ElementsOf(tab, frameId_, remote, [&](std::string object) { return HtmlElement(tab_, frameId_, 0, std::move(object)); });
}

// Single-element form of Query. A null result, such as getElementById for an id that is not there,
// has no objectId and gives nullopt.
std::optional<HtmlElement> HtmlDocument::QueryOne(const char* function, const std::vector<std::string>& args) const {
    auto tab = tab_.lock();
    if (!tab) return std::nullopt;
    auto remote = tab->CallFunction(frameId_, "", function, Arguments(args), false);
    if (!remote || !remote->contains("objectId")) return std::nullopt;
    return HtmlElement(tab_, frameId_, 0, remote->value("objectId", ""));
}

// Document-level counterpart of CallText; the function takes no arguments.
std::optional<std::string> HtmlDocument::EvaluateText(const char* function) const {
    auto tab = tab_.lock();
    if (!tab) return std::nullopt;
    return TextOf(tab->CallFunction(frameId_, "", function, Json::array(), true));
}

// Sends all rows as one argument and reads an array of arrays back, so many elements are handled
// in one round trip.
std::optional<PageRows> HtmlDocument::RunInPage(const std::string& function, const PageRows& rows) const {
    auto tab = tab_.lock();
    if (!tab) return std::nullopt;
    Json argument = Json::object();
    // The rows convert to a JSON array of string arrays; {{"n"}} becomes [["n"]], the function's
    // single parameter.
    argument["value"] = rows;
    auto remote = tab->CallFunction(frameId_, "", function, Json::array({argument}), true);
    // A call that gives no result ends here, with no log line from this function.
    if (!remote) return std::nullopt;
    auto value = remote->find("value");
    // A result that is not an array, such as the string 'text', is logged and gives nullopt.
    if (value == remote->end() || !value->is_array()) {
        tab->Log("a page function returned no rows");
        return std::nullopt;
    }
    PageRows out;
    out.reserve(value->size());
    for (const auto& row : *value) {
        // Every input row yields exactly one output row; a row that is not an array stays empty,
        // so row positions still line up.
        auto& texts = out.emplace_back();
        if (!row.is_array()) continue;
        // Cells that are not strings come back as JSON text: the number 0 becomes "0", and an
        // array its bracketed text.
        for (const auto& cell : row) texts.push_back(cell.is_string() ? cell.get<std::string>() : cell.dump());
    }
    return out;
}

std::string HtmlDocument::URL() const { return EvaluateText("function() { return document.URL; }").value_or(""); }
std::string HtmlDocument::title() const { return EvaluateText("function() { return document.title; }").value_or(""); }

std::string HtmlDocument::readyState() const {
    return EvaluateText("function() { return document.readyState; }").value_or("");
}

std::optional<HtmlElement> HtmlDocument::body() const { return QueryOne("function() { return document.body; }", {}); }

std::optional<HtmlElement> HtmlDocument::documentElement() const {
    return QueryOne("function() { return document.documentElement; }", {});
}

std::optional<HtmlElement> HtmlDocument::getElementById(const std::string& id) const {
    return QueryOne("function(id) { return document.getElementById(id); }", {id});
}

std::vector<HtmlElement> HtmlDocument::getElementsByTagName(const std::string& tag) const {
    return Query("function(t) { return Array.from(document.getElementsByTagName(t)); }", {tag});
}

std::vector<HtmlElement> HtmlDocument::getElementsByClassName(const std::string& name) const {
    return Query("function(c) { return Array.from(document.getElementsByClassName(c)); }", {name});
}

std::vector<HtmlElement> HtmlDocument::ElementsWithAttribute(const std::string& name,
                                                             const std::optional<std::string>& value) const {
    // Walked rather than matched by a selector, so any attribute name works.
    if (value) {
        // With a value, only exact string equality with getAttribute counts, so an element holding
        // the attribute with another value is left out.
        return Query("function(n, v) { return Array.from(document.getElementsByTagName('*'))"
                     ".filter(e => e.getAttribute(n) === v); }",
                     {name, *value});
    }
    // Without a value, any element carrying the attribute counts, even when its value is empty.
    return Query("function(n) { return Array.from(document.getElementsByTagName('*')).filter(e => e.hasAttribute(n)); }",
                 {name});
}

// The cookie comes from the tab's AddDocumentSink, scoped to this document's frame; 0 when the tab
// is gone.
uint32_t HtmlDocument::Advise(std::shared_ptr<HtmlDocumentEvents> sink, const DocumentEventOptions& options) {
    auto tab = tab_.lock();
    return tab ? tab->AddDocumentSink(frameId_, std::move(sink), options) : 0;
}

// With a lost tab there is nothing to remove, so the call does nothing.
void HtmlDocument::Unadvise(uint32_t cookie) {
    if (auto tab = tab_.lock()) tab->RemoveDocumentSink(cookie);
}

}  // namespace win
