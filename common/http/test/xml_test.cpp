/*
 * These tests check the TXML reader and the TXMLTag tree it builds. A parameterised table compares
 * the shape of the whole tree, flattened by Shape, and the recorded errors for each document.
 * Further tests cover the nesting limit, reparsing, lookups that ignore letter case, FindChild and
 * FindNext iteration, SetAttribute, and DecodeXmlEntities on its own.
 */
#include "common/http/xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nv::TXML;
using nv::TXMLTag;

// The tree as one line: name[attr=value,...]{text}(children...), for comparing whole trees.
std::string Shape(const TXMLTag& tag) {
    // The root has an empty name, so a root shape starts with "(": "<a/>" gives "(a)".
    std::string s = tag.Name();
    if (!tag.Attributes().empty()) {
        s += '[';
        for (size_t i = 0; i < tag.Attributes().size(); ++i) {
            if (i > 0) s += ',';
            s += tag.Attributes()[i].first + "=" + tag.Attributes()[i].second;
        }
        s += ']';
    }
    if (!tag.Text().empty()) s += "{" + tag.Text() + "}";
    if (!tag.Children().empty()) {
        s += '(';
        for (size_t i = 0; i < tag.Children().size(); ++i) {
            if (i > 0) s += ' ';
            s += Shape(*tag.Children()[i]);
        }
        s += ')';
    }
    return s;
}

struct ParseCase {
    const char* what;
    const char* document;
    const char* tree;  // the root's shape
    // The exact error strings expected, in order, and empty for a clean parse.
    std::vector<std::string> errors;
};

class XmlParse : public testing::TestWithParam<ParseCase> {};

TEST_P(XmlParse, BuildsTheTreeAndRecordsErrors) {
    const ParseCase& c = GetParam();
    TXML xml;
    // Parse is true exactly when no error was recorded, which the last check confirms.
    const bool clean = xml.Parse(c.document);
    EXPECT_EQ(Shape(xml.Root()), c.tree) << c.what;
    EXPECT_EQ(xml.Errors(), c.errors) << c.what;
    EXPECT_EQ(clean, c.errors.empty()) << c.what;
}


// Notable rows: only the first text before a child is kept, a wrong end tag stops all reading, an
// unclosed quote ends the reading, and text is left undecoded while names and values are decoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlParse,
    testing::Values(
        ParseCase{"empty text", "", "", {}},
        ParseCase{"text only", "just text", "{just text}", {}},
        ParseCase{"one element with trimmed text", "<a>\r\n  hello world \r\n</a>", "(a{hello world})", {}},
        ParseCase{"a version answer",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<NV><Ver App=\"1.0.2\" DEF=\"1.0.0.006\"/>\r\n"
                  "<url>http://x/y.cab</url></NV>",
                  "(?xml[version=1.0,encoding=utf-8] NV(Ver[App=1.0.2,DEF=1.0.0.006] url{http://x/y.cab}))",
                  {}},
        ParseCase{"declarations have no children", "<!DOCTYPE html><a/><!-- note --><b></b>",
                  "(!DOCTYPE a !-- b)", {}},
        ParseCase{"empty elements in every spelling", "<r><a/><b /><c x=\"1\"/><d x=\"1\" /></r>",
                  "(r(a b c[x=1] d[x=1]))", {}},
        ParseCase{"text only before the first child counts", "<a>first<b/>second</a>", "(a{first}(b))", {}},
        ParseCase{"a line break alone is no text", "<a>\r\n<b>t</b>\r\n</a>", "(a(b{t}))", {}},
        ParseCase{"end tags match ignoring case", "<Ver>1</VER><next/>", "(Ver{1} next)", {}},
        ParseCase{"a wrong end tag stops the reading",
                  "<a><b><c>t</x></b><later/></a><after/>",
                  "(a(b(c{t})))",
                  {"Invalid End Tag \"x\" shoud be \"c\""}},
        ParseCase{"an end tag at the top", "<a/></z><b/>", "(a)", {"Invalid End Tag \"z\" shoud be \"\""}},
        ParseCase{"a missing end tag keeps what was read", "<a><b>text", "(a(b{text}))", {}},
        ParseCase{"attribute values keep slashes and spaces", "<a href=\"http://h/p?q=1 2\">t</a>",
                  "(a[href=http://h/p?q=1 2]{t})", {}},
        ParseCase{"attribute names end at the last space before =", "<a name =\"v\" b=\"w\"/>",
                  "(a[name=v,b=w])", {}},
        ParseCase{"names and values are decoded",
                  "<a v=\"&lt;&GT;&Amp;&#65;&#228;\" n&amp;m=\"x\"/>", "(a[v=<>&A\xC3\xA4,n&m=x])", {}},
        ParseCase{"short unknown entities become a space, long ones stay",
                  "<a v=\"1&quot;2&nbsp;3&hellip;4&#x41;5\"/>", "(a[v=1 2 3&hellip;4 5])", {}},
        ParseCase{"an & without ; stays", "<a v=\"AT&T\"/>", "(a[v=AT&T])", {}},
        ParseCase{"character 0 is not made", "<a v=\"x&#0;y\"/>", "(a[v=x y])", {}},
        ParseCase{"text is not decoded", "<a>&lt;b&gt;</a>", "(a{&lt;b&gt;})", {}},
        ParseCase{"a value without its closing quote ends the reading", "<a v=\"open><b/>", "(a)", {}},
        ParseCase{"three open elements", "<x><x><x>", "(x(x(x)))", {}}));

TEST(XmlParseLimits, NestingBeyondTheLimitRecordsTheParserErrorAndKeepsTheTree) {
    std::string doc;
    // kMaxDepth + 5 open tags go deeper than the limit, so the reader throws and Parse records its
    // catch-all error.
    for (int i = 0; i < TXML::kMaxDepth + 5; ++i) doc += "<e>";
    TXML xml;
    EXPECT_FALSE(xml.Parse(doc));
    EXPECT_EQ(xml.Errors(), std::vector<std::string>{"Parser: Unknown Exception"});
    int depth = 0;
    const TXMLTag* at = &xml.Root();
    while (!at->Children().empty()) {
        at = at->Children().front().get();
        ++depth;
    }
    // For example, with kMaxDepth 2, the root call at depth 0 adds e1, depth 1 adds e2, depth 2
    // adds e3, and the depth 3 call throws, which leaves 3 levels.
    EXPECT_EQ(depth, TXML::kMaxDepth + 1);
}

TEST(XmlParseLimits, ParsingAgainDropsTheOldTreeAndErrors) {
    TXML xml;
    EXPECT_FALSE(xml.Parse("<a></b>"));
    // A clean second parse clears the first parse's tree and its error.
    EXPECT_TRUE(xml.Parse("<c/>"));
    EXPECT_EQ(Shape(xml.Root()), "(c)");
    EXPECT_TRUE(xml.Errors().empty());
}

TEST(XmlTag, LookupsIgnoreLetterCase) {
    TXML xml;
    ASSERT_TRUE(xml.Parse("<Answer><Ver ENT=\"5\">1.0</Ver></Answer>"));
    // Each name in the path is matched ignoring case.
    TXMLTag* ver = xml.Root().FindPath({"answer", "VER"});
    ASSERT_NE(ver, nullptr);
    EXPECT_EQ(ver->Name(), "Ver");
    EXPECT_EQ(ver->Attribute("ent"), "5");
    EXPECT_EQ(ver->Attribute("missing"), "");
    EXPECT_EQ(ver->Text(), "1.0");
    EXPECT_EQ(ver->Parent()->Name(), "Answer");
    EXPECT_EQ(xml.Root().FindPath({"answer", "nothing"}), nullptr);
}

TEST(XmlTag, FindNextContinuesTheLastSearch) {
    TXML xml;
    ASSERT_TRUE(xml.Parse("<NV_Download><NV_File>a</NV_File><other/><nv_file>b</nv_file><NV_FILE>c</NV_FILE>"
                          "</NV_Download>"));
    TXMLTag* download = xml.Root().FindChild("NV_Download");
    ASSERT_NE(download, nullptr);
    std::vector<std::string> files;
    // FindNext resumes just after the last match, so all three spellings are found in order, with
    // "other" skipped.
    for (TXMLTag* f = download->FindChild("NV_File"); f != nullptr; f = download->FindNext()) files.push_back(f->Text());
    EXPECT_EQ(files, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(download->FindNext(), nullptr);
    // A new FindChild resets the search and starts again from the first child.
    EXPECT_EQ(download->FindChild("other")->Name(), "other");
}

TEST(XmlTag, SetAttributeReplacesTheFirstOfThatNameOrAdds) {
    TXMLTag tag(nullptr, "t");
    tag.AddAttribute("Url", "a");
    tag.SetAttribute("URL", "b");
    tag.SetAttribute("size", "3");
    // The stored name keeps its first spelling "Url", and only the value changes.
    EXPECT_EQ(tag.Attributes(), (std::vector<std::pair<std::string, std::string>>{{"Url", "b"}, {"size", "3"}}));
}

TEST(XmlEntities, DecodeAsTheReaderDoes) {
    // "&zz" is short enough to become a space, "&toolongname" stays with its ';', and the final
    // '&' has no ';' so it stays.
    EXPECT_EQ(nv::DecodeXmlEntities("a&lt;b&#66;&zz;&toolongname;&"), "a<bB &toolongname;&");
    EXPECT_EQ(nv::DecodeXmlEntities("&#1114112;"), "&#1114112;");  // beyond Unicode, too long to be a space
    EXPECT_EQ(nv::DecodeXmlEntities("&#55296;"), "&#55296;");      // a surrogate
}

}  // namespace
