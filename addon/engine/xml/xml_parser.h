// The engine's small XML reader and writer (MXMLParserC building a tree of MXMLTokenC).
// Lenient and simple on purpose: no namespaces, no entity decoding of its own (callers
// decode with DecodeEntities where they need to), declarations and comments become empty
// elements. Reading never fails: damaged text gives the part read so far.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mrg {

class MXMLTokenC {
public:
    MXMLTokenC() = default;
    explicit MXMLTokenC(std::string name) : name_(std::move(name)) {}
    MXMLTokenC(const MXMLTokenC&) = delete;
    MXMLTokenC& operator=(const MXMLTokenC&) = delete;

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    // All character data directly inside the element, concatenated, untrimmed.
    const std::string& Text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }
    void AppendText(std::string_view text) { text_.append(text); }
    MXMLTokenC* Parent() const { return parent_; }

    const std::vector<std::pair<std::string, std::string>>& Attributes() const { return attributes_; }
    void AddAttribute(std::string name, std::string value);
    // Replaces the value of the first attribute of that name (compared as in Attribute),
    // or adds it at the end.
    void SetAttribute(std::string_view name, std::string value);
    // The first attribute whose upper-cased, trimmed name matches; false when none.
    bool Attribute(std::string_view name, std::string& value) const;

    size_t ChildCount() const { return children_.size(); }
    MXMLTokenC* ChildAt(size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
    // The n-th child (from 0) of that name, names compared upper-cased and trimmed.
    MXMLTokenC* Child(std::string_view name, size_t n = 0) const;
    // Child for each name in turn, the last one with index n; nullptr when a step fails.
    MXMLTokenC* Path(const std::vector<std::string_view>& names, size_t n = 0) const;
    std::string PathText(const std::vector<std::string_view>& names, std::string_view fallback) const;
    size_t CountChildren(std::string_view name) const;
    // Iteration over the children of one name; nullptr at the end.
    MXMLTokenC* FirstChild(std::string_view name);
    MXMLTokenC* NextChild();

    MXMLTokenC* AddChild(std::string name = {});
    // Takes an element made elsewhere (its parent becomes this one).
    MXMLTokenC* AdoptChild(std::unique_ptr<MXMLTokenC> child);
    // Removes and frees that child; false when it is not a child of this element.
    bool RemoveChild(const MXMLTokenC* child);
    void ClearChildren() { children_.clear(); }

private:
    std::string name_;
    std::string text_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<std::unique_ptr<MXMLTokenC>> children_;
    MXMLTokenC* parent_ = nullptr;
    std::string cursorName_;  // iteration cursor of FirstChild/NextChild
    size_t cursorPos_ = 0;
};

class MXMLParserC {
public:
    MXMLParserC() : root_(std::make_unique<MXMLTokenC>()) {}

    void SetText(std::string text) { text_ = std::move(text); }
    const std::string& Text() const { return text_; }

    // Builds a new tree from the text (the old tree is freed).
    void Parse();
    // Replaces the text with the serialised tree.
    void Write();

    // The document: an unnamed element whose children are the top-level elements.
    MXMLTokenC& Root() { return *root_; }
    const MXMLTokenC& Root() const { return *root_; }

private:
    void ParseAll();

    std::string text_;
    size_t pos_ = 0;
    std::unique_ptr<MXMLTokenC> root_;
};

// Decodes the entities of a text once: lt, gt, amp (any case) and decimal &#N; (as UTF-8);
// any other entity becomes a space. An "&" without a later ";" runs to the end of the text.
std::string DecodeEntities(std::string_view text);

// Names compared as the reader compares them: trimmed, ASCII case ignored.
bool SameXmlName(std::string_view a, std::string_view b);

}  // namespace mrg
