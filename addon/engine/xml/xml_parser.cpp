/*
 * Turns text into a tree of MXMLTokenC elements and back, with the name and entity rules the
 * engine's readers rely on. Parse resets the root and pos_, then ParseAll makes one left-to-right
 * pass over the text. That pass appends text to the current element, adds a child for each start
 * tag, fills the child's attributes with ReadAttributes and moves back up on end tags. Any
 * std::exception is logged, and the tree keeps what was built before it. Every element and
 * attribute lookup goes through SameXmlName, so names match trimmed and ASCII case-insensitively
 * while keeping their stored spelling. Write walks the root's children with WriteElement and
 * replaces the parser's text with the result.
 */
#include "addon/engine/xml/xml_parser.h"
#include "platform/text/char_case.h"

#include <algorithm>

#include "addon/engine/base/engine_log.h"

namespace mrg {
namespace {

// Deeper elements are kept but not entered: a hostile document must not exhaust the stack
// of the code that walks or frees the tree.
constexpr size_t kMaxDepth = 512;

// Only these four bytes count as space here; form feed and non-ASCII spaces stay part of names and
// values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII only: bytes outside a–z, including every byte of a UTF-8 sequence, pass unchanged, so
// non-ASCII names match only byte for byte.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// A name inside a tag: after leading spaces, up to a space, ">" or "/".
std::string_view TagName(std::string_view tag, size_t& i) {
    while (i < tag.size() && IsSpace(tag[i])) ++i;
    // i is advanced past the name, so the caller can read attributes from there; a tag that starts
    // with '/' or '>' after its spaces gives an empty name.
    size_t start = i;
    while (i < tag.size() && !IsSpace(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
    return tag.substr(start, i - start);
}

// Reads the attributes of a start tag from position i; returns true when the tag closes
// itself ("/" after the attributes).
bool ReadAttributes(std::string_view tag, size_t i, MXMLTokenC& element) {
    bool empty = false;
    while (i < tag.size()) {
        while (i < tag.size() && IsSpace(tag[i])) ++i;
        if (i >= tag.size()) break;
        // A '/' outside a quoted value marks the tag self-closing wherever it stands among the
        // attributes.
        if (tag[i] == '/') {
            empty = true;
            ++i;
            continue;
        }
        // Example for the tag text `r x y="1" z/`, read from after r: x is skipped for lacking
        // '=', y gets the value 1, z is skipped, and the final '/' makes the result true.
        size_t start = i;
        while (i < tag.size() && !IsSpace(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
        std::string_view name = tag.substr(start, i - start);
        size_t j = i;
        while (j < tag.size() && IsSpace(tag[j])) ++j;
        if (j >= tag.size() || tag[j] != '=') {
            if (i == start) ++i;  // a lone "=" or the like: step over it
            continue;             // a word without "=" is skipped
        }
        i = j + 1;
        // The value starts at the next quote of either kind after '=', whatever lies between, and
        // runs to the next quote of the same kind; with no quote at all, the rest of the tag is
        // consumed and the value is empty.
        size_t q = tag.find_first_of("\"'", i);
        std::string_view value;
        if (q == std::string_view::npos) {
            i = tag.size();
        } else {
            size_t end = tag.find(tag[q], q + 1);
            // An unclosed quote takes the value to the end of the tag.
            if (end == std::string_view::npos) end = tag.size();
            value = tag.substr(q + 1, end - q - 1);
            i = end + 1;
        }
        name = Trim(name);
        // Name and value are both trimmed, an empty name drops the pair, and a repeated name is
        // appended rather than merged.
        if (!name.empty()) element.AddAttribute(std::string(name), std::string(Trim(value)));
    }
    return empty;
}

using win::AppendUtf8;

void WriteElement(const MXMLTokenC& e, size_t level, std::string& out) {
    // Elements named xml in any case, such as a parsed <?xml?> declaration, are left out together
    // with anything under them.
    if (SameXmlName(e.Name(), "xml")) return;
    // Each nesting level indents by one space, and every line ends in CRLF.
    std::string indent(level, ' ');
    out += indent;
    out += '<';
    out += e.Name();
    for (const auto& [name, value] : e.Attributes()) {
        out += ' ';
        out += name;
        out += "=\"";
        out += value;
        out += '"';
    }
    // There are three shapes: an element with neither children nor text closes itself, children go
    // on their own lines (the element's own text is then not written), and text alone goes inline.
    // Names, values and text are written exactly as stored, with no entity encoding.
    if (e.ChildCount() == 0 && e.Text().empty()) {
        out += "/>\r\n";
    } else if (e.ChildCount() > 0) {
        out += ">\r\n";
        for (size_t i = 0; i < e.ChildCount(); ++i) WriteElement(*e.ChildAt(i), level + 1, out);
        out += indent + "</" + e.Name() + ">\r\n";
    } else {
        out += '>';
        out += e.Text();
        out += "</" + e.Name() + ">\r\n";
    }
}

}  // namespace

bool SameXmlName(std::string_view a, std::string_view b) {
    a = Trim(a);
    b = Trim(b);
    // Lengths are compared after trimming, so " ID " and "id" match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

// Appends even when the name already exists; Attribute then finds the first of the two.
void MXMLTokenC::AddAttribute(std::string name, std::string value) {
    attributes_.emplace_back(std::move(name), std::move(value));
}

// Only the value of a match changes. The stored name keeps its first spelling, so setting k and
// then K leaves one attribute named k.
void MXMLTokenC::SetAttribute(std::string_view name, std::string value) {
    for (auto& a : attributes_) {
        if (SameXmlName(a.first, name)) {
            a.second = std::move(value);
            return;
        }
    }
    attributes_.emplace_back(std::string(name), std::move(value));
}

bool MXMLTokenC::Attribute(std::string_view name, std::string& value) const {
    for (const auto& a : attributes_) {
        if (SameXmlName(a.first, name)) {
            value = a.second;
            return true;
        }
    }
    return false;
}

// n counts only matching children: Child("b", 1) gives the second b however many other names lie
// between.
MXMLTokenC* MXMLTokenC::Child(std::string_view name, size_t n) const {
    for (const auto& c : children_) {
        if (SameXmlName(c->name_, name)) {
            if (n == 0) return c.get();
            --n;
        }
    }
    return nullptr;
}

MXMLTokenC* MXMLTokenC::Path(const std::vector<std::string_view>& names, size_t n) const {
    const MXMLTokenC* at = this;
    for (size_t i = 0; i < names.size(); ++i) {
        // Only the last step uses n, and every earlier step takes the first match; Path({"l","i"},
        // 2) gives the third i of the first l.
        at = at->Child(names[i], i + 1 == names.size() ? n : 0);
        if (!at) return nullptr;
    }
    return const_cast<MXMLTokenC*>(at);
}

std::string MXMLTokenC::PathText(const std::vector<std::string_view>& names, std::string_view fallback) const {
    const MXMLTokenC* at = Path(names);
    // The fallback is used only when the path fails; a found element with no text gives an empty
    // string.
    return at ? at->text_ : std::string(fallback);
}

size_t MXMLTokenC::CountChildren(std::string_view name) const {
    return static_cast<size_t>(std::count_if(children_.begin(), children_.end(), [&](const auto& c) {
        return SameXmlName(c->name_, name);
    }));
}

MXMLTokenC* MXMLTokenC::FirstChild(std::string_view name) {
    // The cursor lives in this element, so only one name iteration per element can run at a time,
    // and starting another restarts it.
    cursorName_ = std::string(name);
    cursorPos_ = 0;
    return NextChild();
}

MXMLTokenC* MXMLTokenC::NextChild() {
    while (cursorPos_ < children_.size()) {
        // cursorPos_ is advanced before the name test, so the next call resumes after the child
        // just returned.
        MXMLTokenC* c = children_[cursorPos_++].get();
        if (SameXmlName(c->name_, cursorName_)) return c;
    }
    return nullptr;
}

MXMLTokenC* MXMLTokenC::AddChild(std::string name) {
    return AdoptChild(std::make_unique<MXMLTokenC>(std::move(name)));
}

MXMLTokenC* MXMLTokenC::AdoptChild(std::unique_ptr<MXMLTokenC> child) {
    // The element owns its children through unique_ptr, so freeing an element frees its whole
    // subtree.
    child->parent_ = this;
    children_.push_back(std::move(child));
    return children_.back().get();
}

bool MXMLTokenC::RemoveChild(const MXMLTokenC* child) {
    // Children are matched by address, so an element of another tree, or this element itself, is
    // never found.
    auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
    if (it == children_.end()) return false;
    size_t index = static_cast<size_t>(it - children_.begin());
    children_.erase(it);
    // Keeps a running FirstChild/NextChild iteration on track: erasing a child before the cursor
    // shifts the rest down one, so the cursor follows. With the cursor at 2, removing index 0
    // makes it 1.
    if (cursorPos_ > index) --cursorPos_;
    return true;
}

void MXMLParserC::Parse() {
    // The old tree is freed here, so element pointers taken before this call must not be used
    // afterwards.
    root_ = std::make_unique<MXMLTokenC>();
    pos_ = 0;
    try {
        ParseAll();
    } catch (const std::exception&) {
        LogError("ERROR - Parsing XML file");
    }
}

// One pass over the text; `current` is the element whose content is being read, so an end
// tag returns to its parent exactly where a recursive reader would return.
void MXMLParserC::ParseAll() {
    // current starts at the unnamed document element; depth counts the elements entered between it
    // and current.
    MXMLTokenC* current = root_.get();
    size_t depth = 0;
    const std::string_view text = text_;
    for (;;) {
        size_t lt = text.find('<', pos_);
        // Text after the last tag goes to the element still open, so unclosed elements keep their
        // trailing text.
        if (lt == std::string_view::npos) {
            current->AppendText(text.substr(pos_));
            pos_ = text.size();
            return;
        }
        current->AppendText(text.substr(pos_, lt - pos_));
        size_t gt = text.find('>', lt + 1);
        // A '<' with no later '>' ends the parse; the text before it has already been appended.
        if (gt == std::string_view::npos) {
            pos_ = text.size();
            return;
        }
        // The tag ends at the first '>', even inside a quoted value: <r a="x>y">z</r> gives r the
        // text y">z.
        std::string_view tag = text.substr(lt + 1, gt - lt - 1);
        pos_ = gt + 1;
        size_t i = 0;
        while (i < tag.size() && IsSpace(tag[i])) ++i;
        char first = i < tag.size() ? tag[i] : '\0';
        if (first == '/') {
            ++i;
            std::string_view name = TagName(tag, i);
            // End tags are compared exactly, not through SameXmlName: </a> after <A> logs a
            // warning but still closes A. At the document level, any end tag stops the parse.
            if (name != current->Name() || current == root_.get()) {
                LogWarning("XML invalid end token " + std::string(name) + ", wanted " + current->Name());
            }
            if (current == root_.get()) return;  // the document itself ends
            current = current->Parent();
            --depth;
            continue;
        }
        // Declarations, DOCTYPE and comments become empty, childless elements named by the word
        // after ? or !, such as xml for <?xml version="1.0"?>. Their other content is dropped, and
        // they are never entered.
        if (first == '?' || first == '!') {
            ++i;
            current->AddChild(std::string(TagName(tag, i)));
            continue;
        }
        std::string_view name = TagName(tag, i);
        MXMLTokenC* child = current->AddChild(std::string(name));
        bool empty = ReadAttributes(tag, i, *child);
        if (!empty) {
            // Past kMaxDepth the element is still added but not entered, so its content and later
            // tags are read as part of current. For example, 100000 nested <a> give a chain 512
            // deep whose last element holds every further a as a flat child.
            if (depth >= kMaxDepth) {
                LogWarning("XML nesting too deep at " + child->Name());
                continue;
            }
            current = child;
            ++depth;
        }
    }
}

void MXMLParserC::Write() {
    std::string out;
    // The document element has no tag of its own; only its children are written, each starting at
    // level 0.
    for (size_t i = 0; i < root_->ChildCount(); ++i) WriteElement(*root_->ChildAt(i), 0, out);
    text_ = std::move(out);
}

std::string DecodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // The entity runs to the next ';', or to the end of the text when there is none. i moves
        // past it and the output is never rescanned, so a&amp;lt;b gives a&lt;b.
        size_t semi = text.find(';', i + 1);
        size_t end = semi == std::string_view::npos ? text.size() : semi;
        std::string_view entity = text.substr(i + 1, end - i - 1);
        i = semi == std::string_view::npos ? text.size() : semi + 1;
        // The size checks reject names that SameXmlName matched only after trimming, so "& lt;"
        // does not give '<'.
        if (SameXmlName(entity, "lt") && entity.size() == 2) {
            out += '<';
        } else if (SameXmlName(entity, "gt") && entity.size() == 2) {
            out += '>';
        } else if (SameXmlName(entity, "amp") && entity.size() == 3) {
            out += '&';
        } else {
            uint64_t code = 0;
            // A number is '#' followed by one to eight decimal digits; hex forms like &#x41; fail
            // the digit test.
            bool number = entity.size() >= 2 && entity[0] == '#' && entity.size() <= 9;
            for (size_t k = 1; number && k < entity.size(); ++k) {
                if (entity[k] < '0' || entity[k] > '9') number = false;
                else code = code * 10 + static_cast<uint64_t>(entity[k] - '0');
            }
            // Zero, values past 0x10FFFF and surrogates become a space, like unknown entities;
            // otherwise, for example, 233 gives the two UTF-8 bytes C3 A9.
            if (!number || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                out += ' ';
            } else {
                AppendUtf8(out, static_cast<uint32_t>(code));
            }
        }
    }
    return out;
}

}  // namespace mrg
