/*
 * This is a small, lenient XML reader. TXML::Parse stores the text and walks it with a single
 * cursor pos_. ParseChildren recurses once per element and calls ParseStartTag for the attributes,
 * building a TXMLTag tree in which each tag owns its children through unique_ptr. Problems such as
 * a wrong end tag are recorded as strings, while the nesting limit throws and Parse catches it.
 * Entities are decoded in attribute names and values only, never in text. Lookups on a tag ignore
 * letter case, and FindChild and FindNext share a search cursor on that tag.
 */
#include "common/http/xml.h"

#include <stdexcept>

#include "platform/text/char_case.h"

namespace nv {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// "&#" and a decimal number naming a character; false for anything else.
bool CharacterReference(std::string_view entity, char32_t& cp) {
    // At least one digit must follow "&#", and a hex form such as "&#x41" fails at the 'x'.
    if (entity.size() < 3 || entity.substr(0, 2) != "&#") return false;
    uint32_t value = 0;
    for (char c : entity.substr(2)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // The check runs after each digit, so the value cannot overflow: "&#1114112" is rejected
        // at its last digit.
        if (value > 0x10FFFF) return false;
    }
    // Character 0 and the surrogate range are never produced.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return false;
    cp = value;
    return true;
}

// One entity, from its "&" up to (without) its ";".
void AppendEntity(std::string& out, std::string_view entity) {
    char32_t cp = 0;
    // Matching ignores case, so "&GT" and "&Amp" decode as well.
    if (win::EqualsIgnoreCase(entity, "&lt")) {
        out += '<';
    } else if (win::EqualsIgnoreCase(entity, "&gt")) {
        out += '>';
    } else if (win::EqualsIgnoreCase(entity, "&amp")) {
        out += '&';
    } else if (CharacterReference(entity, cp)) {
        win::AppendUtf8(out, cp);
    } else if (entity.size() <= 5) {
        out += ' ';
    } else {
        out.append(entity);
        out += ';';
    }
}

}  // namespace

std::string DecodeXmlEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // If there is no '&', substr(0, npos) appends the whole rest before the break.
        const size_t amp = text.find('&');
        out.append(text.substr(0, amp));
        if (amp == std::string_view::npos) break;
        const size_t semi = text.find(';', amp + 1);
        // An '&' with no ';' after it is copied as it stands, together with everything after it.
        if (semi == std::string_view::npos) {
            out.append(text.substr(amp));
            break;
        }
        AppendEntity(out, text.substr(amp, semi - amp));
        text.remove_prefix(semi + 1);
    }
    return out;
}

TXMLTag* TXMLTag::AddChild(std::string name) {
    // Children are held through unique_ptr, so the returned pointer stays valid when later
    // children are added.
    children_.push_back(std::make_unique<TXMLTag>(this, std::move(name)));
    return children_.back().get();
}

TXMLTag* TXMLTag::FindChild(std::string_view name) {
    searchName_ = name;
    // The cursor is shared state, so any FindChild or FindPath on this tag restarts a FindNext
    // loop in progress.
    searchNext_ = 0;
    return FindNext();
}

TXMLTag* TXMLTag::FindNext() {
    while (searchNext_ < children_.size()) {
        // The cursor moves past each child it examines, so the next call resumes after the match.
        TXMLTag* child = children_[searchNext_++].get();
        if (win::EqualsIgnoreCase(child->Name(), searchName_)) return child;
    }
    return nullptr;
}

TXMLTag* TXMLTag::FindPath(const std::vector<std::string_view>& names) {
    TXMLTag* at = this;
    for (std::string_view name : names) {
        // Each step goes through FindChild, which resets the search cursor of every tag on the
        // path.
        at = at->FindChild(name);
        if (at == nullptr) return nullptr;
    }
    return at;
}

std::string TXMLTag::Attribute(std::string_view name) const {
    for (const auto& [n, v] : attributes_) {
        if (win::EqualsIgnoreCase(n, name)) return v;
    }
    return {};
}

void TXMLTag::SetAttribute(std::string_view name, std::string value) {
    for (auto& [n, v] : attributes_) {
        if (win::EqualsIgnoreCase(n, name)) {
            // Only the first name that matches, ignoring case, gets the new value, and the stored
            // name is kept.
            v = std::move(value);
            return;
        }
    }
    attributes_.emplace_back(std::string(name), std::move(value));
}

bool TXML::Parse(std::string text) {
    text_ = std::move(text);
    pos_ = 0;
    // A fresh root with an empty name replaces the old tree, which frees it, so pointers into the
    // old tree must not be used afterwards.
    root_ = std::make_unique<TXMLTag>();
    errors_.clear();
    try {
        ParseChildren(*root_, 0);
    } catch (...) {
        // Anything thrown, including the depth limit, becomes this one error, and the part of the
        // tree already built is kept.
        errors_.emplace_back("Parser: Unknown Exception");
    }
    return errors_.empty();
}

void TXML::TakeText(TXMLTag& tag, std::string_view text) {
    text = Trim(text);
    // Text is taken only while the tag has no text and no children yet, so text after the first
    // child is dropped.
    if (!text.empty() && tag.Text().empty() && tag.Children().empty()) tag.SetText(std::string(text));
}

std::string TXML::ReadName() {
    const size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_]) && text_[pos_] != '/' && text_[pos_] != '>') ++pos_;
    return text_.substr(start, pos_ - start);
}

bool TXML::ParseChildren(TXMLTag& tag, int depth) {
    // The check runs before any child of this level is read, so the deepest tag is still added.
    if (depth > kMaxDepth) throw std::length_error("elements nested too deep");
    const std::string_view all(text_);
    for (;;) {
        const size_t open = all.find('<', pos_);
        // The text runs from the cursor up to the next '<', or to the end.
        TakeText(tag, all.substr(pos_, open == std::string_view::npos ? std::string_view::npos : open - pos_));
        // A '<' as the last character ends the reading like the end of the text, and an unclosed
        // element counts as closed.
        if (open == std::string_view::npos || open + 1 >= all.size()) {
            pos_ = all.size();
            return true;
        }
        pos_ = open + 1;
        const char first = all[pos_];
        if (first == '/') {
            ++pos_;
            const std::string name = ReadName();
            const size_t close = all.find('>', pos_);
            pos_ = close == std::string_view::npos ? all.size() : close + 1;
            // A wrong end tag returns false through every open level and stops the whole parse,
            // and at the top the expected name is the root's empty one.
            if (win::EqualsIgnoreCase(name, tag.Name())) return true;
            errors_.push_back("Invalid End Tag \"" + name + "\" shoud be \"" + tag.Name() + "\"");
            return false;
        }
        const bool declaration = first == '!' || first == '?';
        TXMLTag* child = tag.AddChild(ReadName());
        const bool empty = ParseStartTag(*child);
        // Declarations and self-closing tags never read children.
        if (!declaration && !empty && !ParseChildren(*child, depth + 1)) return false;
    }
}

bool TXML::ParseStartTag(TXMLTag& tag) {
    const std::string_view all(text_);
    bool empty = false;
    while (pos_ < all.size()) {
        while (pos_ < all.size() && IsSpace(all[pos_])) ++pos_;
        const size_t start = pos_;
        while (pos_ < all.size() && all[pos_] != '=' && all[pos_] != '>') {
            // Any '/' before the next '=' or '>' marks the tag as empty, as in "<b />".
            if (all[pos_] == '/') empty = true;
            ++pos_;
        }
        if (pos_ >= all.size()) break;
        if (all[pos_] == '>') {
            ++pos_;
            break;
        }
        // The name runs up to the "=", or up to the last space before it.
        std::string_view name = all.substr(start, pos_ - start);
        const size_t space = name.find_last_of(" \t\r\n");
        if (space != std::string_view::npos) name = name.substr(0, space);
        // Only double-quoted values are read, searching from just after the '='.
        const size_t open = all.find('"', pos_ + 1);
        const size_t close = open == std::string_view::npos ? open : all.find('"', open + 1);
        if (close == std::string_view::npos) {
            // Without a closing quote the cursor jumps to the end, so the tag keeps only its
            // earlier attributes and nothing after it is read.
            pos_ = all.size();
            break;
        }
        tag.AddAttribute(DecodeXmlEntities(Trim(name)), DecodeXmlEntities(all.substr(open + 1, close - open - 1)));
        pos_ = close + 1;
    }
    return empty;
}

}  // namespace nv
