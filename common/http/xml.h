// TXML: the small reader of the version answers and the information page. It builds a tree
// of TXMLTag elements with attributes and text; names are compared ignoring letter case.
//
// What it reads: elements, attributes in double quotes (names and values decoded: &lt;
// &gt; &amp; in any case, &#N; decimal), the text before an element's first child (trimmed),
// and declarations ("<?...?>", "<!...>") as elements without children. Single-quoted
// values, CDATA and comments holding ">" are not read. An end tag that does not match stops
// the reading with an error; the tree keeps what was read before it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv {

class TXMLTag {
public:
    TXMLTag() = default;
    TXMLTag(TXMLTag* parent, std::string name) : parent_(parent), name_(std::move(name)) {}
    TXMLTag(const TXMLTag&) = delete;
    TXMLTag& operator=(const TXMLTag&) = delete;

    TXMLTag* Parent() const { return parent_; }
    const std::string& Name() const { return name_; }
    const std::string& Text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }
    const std::vector<std::unique_ptr<TXMLTag>>& Children() const { return children_; }
    const std::vector<std::pair<std::string, std::string>>& Attributes() const { return attributes_; }

    TXMLTag* AddChild(std::string name);
    // The first child of that name; starts a search that FindNext continues.
    TXMLTag* FindChild(std::string_view name);
    // The next child of the name of the last FindChild; nullptr at the end.
    TXMLTag* FindNext();
    // FindChild for each name in turn, among the children of the previous match.
    TXMLTag* FindPath(const std::vector<std::string_view>& names);
    // The value of the first attribute of that name; empty when there is none.
    std::string Attribute(std::string_view name) const;
    // Sets the first attribute of that name, or adds it at the end.
    void SetAttribute(std::string_view name, std::string value);
    void AddAttribute(std::string name, std::string value) { attributes_.emplace_back(std::move(name), std::move(value)); }

private:
    TXMLTag* parent_ = nullptr;
    std::string name_;
    std::string text_;
    std::vector<std::unique_ptr<TXMLTag>> children_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::string searchName_;  // of the last FindChild
    size_t searchNext_ = 0;   // where FindNext looks on
};

class TXML {
public:
    // Elements nested deeper than this end the reading with an error.
    static constexpr int kMaxDepth = 256;

    TXML() : root_(std::make_unique<TXMLTag>()) {}

    // Reads text into a new tree (the old one and its errors are dropped); false when an
    // error was recorded.
    bool Parse(std::string text);
    // An unnamed element whose children are the top-level elements.
    TXMLTag& Root() { return *root_; }
    const TXMLTag& Root() const { return *root_; }
    const std::vector<std::string>& Errors() const { return errors_; }

private:
    // Reads the children of tag up to its end tag; false when the reading must stop.
    bool ParseChildren(TXMLTag& tag, int depth);
    // Reads the start tag whose name begins at pos_; true when it ended with "/>".
    bool ParseStartTag(TXMLTag& tag);
    std::string ReadName();
    void TakeText(TXMLTag& tag, std::string_view text);

    std::string text_;
    size_t pos_ = 0;
    std::unique_ptr<TXMLTag> root_;
    std::vector<std::string> errors_;
};

// Decodes the entities of an attribute name or value: "&" up to the next ";" is one entity;
// lt, gt and amp (any case) give "<", ">" and "&", "#" and a decimal number gives that
// character (UTF-8), any other entity of up to five characters (with its "&") a space, and
// longer ones stay as written. An "&" without a later ";" stays as written.
std::string DecodeXmlEntities(std::string_view text);

}  // namespace nv
