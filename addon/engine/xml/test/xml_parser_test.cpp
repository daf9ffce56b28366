// The engine's XML reader and writer: the reader's lenient rules, lookups, the writer's
// format, entity decoding, and a round trip through a real file.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "addon/engine/base/engine_log.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/xml/xml_parser.h"
#include "testing/temp_root.h"

using mrg::MXMLParserC;
using mrg::MXMLTokenC;

namespace {

// Collects the engine's log lines while alive.
class LogCapture {
public:
    // The tap lambda captures this; the destructor installs an empty function so the engine never
    // calls into a freed capture.
    LogCapture() {
        mrg::SetLogTap([this](mrg::LogLevel, std::string_view text) { lines_.emplace_back(text); });
    }
    ~LogCapture() { mrg::SetLogTap({}); }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// Returns "(none)" both for a null element and for a missing attribute, so tests can tell an
// absent attribute from an empty value.
std::string Attr(const MXMLTokenC* e, std::string_view name) {
    std::string v;
    if (!e || !e->Attribute(name, v)) return "(none)";
    return v;
}

// Single and double quotes both delimit values. Child counts only children of the asked name, so
// index 2 of two b children is null.
TEST(XmlParser, ReadsAttributesInEitherQuoteAndFindsTheNthChild) {
    MXMLParserC p;
    p.SetText("<a><b x='1'/><b x=\"2\"></b></a>");
    p.Parse();
    MXMLTokenC* a = p.Root().Child("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->CountChildren("b"), 2u);
    EXPECT_EQ(Attr(a->Child("b", 0), "x"), "1");
    EXPECT_EQ(Attr(a->Child("b", 1), "x"), "2");
    EXPECT_EQ(a->Child("b", 2), nullptr);
}

TEST(XmlParser, EndTagsAreComparedExactlyAndTheElementStays) {
    LogCapture log;
    MXMLParserC p;
    // The end tag </a> differs from A only in case. The exact comparison makes the reader log
    // once, yet A still closes, so next lands at the document level.
    p.SetText("<A>text</a><next/>");
    p.Parse();
    ASSERT_NE(p.Root().Child("A"), nullptr);
    EXPECT_EQ(p.Root().Child("A")->Text(), "text");
    EXPECT_NE(p.Root().Child("next"), nullptr) << "the mismatched end tag still ends A";
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "XML invalid end token a, wanted A");
}

TEST(XmlParser, LookupsIgnoreCaseAndSurroundingSpaces) {
    MXMLParserC p;
    // Extra spaces around '=' and inside the quoted value, plus mixed-case names in the query,
    // exercise the trimmed, case-blind lookups.
    p.SetText("<domains><domainInfo  name = ' example.com ' ID=\"7\"/></domains>");
    p.Parse();
    MXMLTokenC* info = p.Root().Path({"DOMAINS", " domaininfo "});
    ASSERT_NE(info, nullptr);
    // The stored name keeps its spelling from the text, whatever case the lookup used.
    EXPECT_EQ(info->Name(), "domainInfo");
    EXPECT_EQ(Attr(info, " NAME"), "example.com") << "values are trimmed";
    EXPECT_EQ(Attr(info, "id"), "7");
    EXPECT_EQ(Attr(info, "missing"), "(none)");
}

TEST(XmlParser, TextDeclarationsAndOddInput) {
    struct Case {
        const char* text;
        const char* path;    // child of the document
        const char* expect;  // its text, or "(none)" when absent
    };
    // Each case parses one text and reads the text of one top-level child by name. The declaration
    // becomes an empty element named xml.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><r>hi</r>", "xml", ""},
        {"<?xml version=\"1.0\"?><r>hi</r>", "r", "hi"},
        {"<!DOCTYPE r><r> a <i/> b </r>", "r", " a  b "},  // text is concatenated, untrimmed
        {"<r>one<", "r", "one"},                          // a tag without ">" ends the parse
        {"<r>one", "r", "one"},
        {"<r a=\"x>y\">z</r>", "r", "y\">z"},  // ">" inside a quoted value ends the tag
        {"<r x y=\"1\" z/>", "r", ""},
        {"", "r", "(none)"},
        {"</r><s/>", "s", "(none)"},  // a stray end tag ends the document
    };
    for (const auto& c : cases) {
        MXMLParserC p;
        p.SetText(c.text);
        p.Parse();
        const MXMLTokenC* e = p.Root().Child(c.path);
        EXPECT_EQ(e ? e->Text() : std::string("(none)"), c.expect) << c.text;
    }
    MXMLParserC p;
    p.SetText("<r x y=\"1\" z/>");
    p.Parse();
    // Only y has '=', so x and z are dropped and one attribute remains.
    ASSERT_EQ(p.Root().Child("r")->Attributes().size(), 1u) << "words without = are skipped";
    EXPECT_EQ(Attr(p.Root().Child("r"), "y"), "1");
}

TEST(XmlParser, IteratesChildrenOfOneName) {
    MXMLParserC p;
    p.SetText("<l><i n='1'/><j/><I n='2'/><i n='3'/></l>");
    p.Parse();
    MXMLTokenC* l = p.Root().Child("l");
    std::string seen;
    for (MXMLTokenC* i = l->FirstChild("i"); i; i = l->NextChild()) seen += Attr(i, "n");
    EXPECT_EQ(seen, "123");
    // j exists with empty text, so the fallback is not used; k is missing, so the fallback is
    // returned.
    EXPECT_EQ(p.Root().PathText({"l", "j"}, "dflt"), "");
    EXPECT_EQ(p.Root().PathText({"l", "k"}, "dflt"), "dflt");
}

TEST(XmlParser, DeepNestingIsCutNotCrashed) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "<a>";
    MXMLParserC p;
    p.SetText(text);
    p.Parse();
    size_t depth = 0;
    // Elements are entered 512 deep, and the 513th and later a all hang flat under the 512th, so
    // this walk counts 513.
    for (const MXMLTokenC* e = p.Root().Child("a"); e; e = e->Child("a")) ++depth;
    EXPECT_GT(depth, 100u);
    EXPECT_LT(depth, 100000u);
}

TEST(XmlParser, DecodeEntitiesRunsOnce) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The cases cover one-pass decoding, case-blind names, decimal references turned into UTF-8,
    // and each input that turns into a space.
    const Case cases[] = {
        {"a&amp;lt;b", "a&lt;b"},  // the "&" an amp entity yields starts no new entity
        {"&LT;&Gt;&amp;", "<>&"},
        {"caf&#233;", "caf\xC3\xA9"},
        {"&#65;&#66;", "AB"},
        {"x&quot;y", "x y"},  // not one of ours: a space
        {"&#x41;", " "},
        {"&#0;", " "},
        {"tail&amp", "tail&"},  // no ";": the entity runs to the end
        {"tail&", "tail "},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(mrg::DecodeEntities(c.in), c.out) << c.in;
}

TEST(XmlParser, WriterFormat) {
    MXMLParserC p;
    MXMLTokenC& root = p.Root();
    // Named xml, so WriteElement skips it.
    root.AddChild("xml");  // never written
    MXMLTokenC* d = root.AddChild("domains");
    MXMLTokenC* u = d->AddChild("user");
    u->AddAttribute("id", "");
    MXMLTokenC* info = d->AddChild("domainInfo");
    info->AddAttribute("name", "EXAMPLE.COM");
    info->AddChild("class")->AddAttribute("type", "1");
    d->AddChild("note")->SetText("hello");
    p.Write();
    // Expected output: one space per level, CRLF endings, self-closing empty elements, and text
    // written inline.
    EXPECT_EQ(p.Text(),
              "<domains>\r\n"
              " <user id=\"\"/>\r\n"
              " <domainInfo name=\"EXAMPLE.COM\">\r\n"
              "  <class type=\"1\"/>\r\n"
              " </domainInfo>\r\n"
              " <note>hello</note>\r\n"
              "</domains>\r\n");
}

TEST(XmlParser, SettingsTreeRoundTripsThroughAnEncodedFile) {
    nvtest::TempRoot root;
    MXMLParserC p;
    MXMLTokenC* d = p.Root().AddChild("domains");
    // Builds a settings-like tree, stores it with EncodeEngineFile and reads it back with
    // DecodeEngineFile; reparsing and rewriting must reproduce the text byte for byte.
    d->AddChild("user")->AddAttribute("id", "S-1-5-21-1-2-3-1000");
    for (int i = 0; i < 3; ++i) {
        MXMLTokenC* info = d->AddChild("domainInfo");
        info->AddAttribute("name", "SITE" + std::to_string(i) + ".COM");
        MXMLTokenC* c = info->AddChild("class");
        for (const char* a : {"type", "neverWarn", "color", "goThere", "goByUser", "colorByUser"}) {
            c->AddAttribute(a, std::to_string(i));
        }
    }
    p.Write();
    auto file = root.path() / "ud_user.dat";
    mrg::EncodeEngineFile(file, p.Text());

    MXMLParserC q;
    q.SetText(mrg::DecodeEngineFile(file));
    q.Parse();
    q.Write();
    EXPECT_EQ(q.Text(), p.Text());
    // Index 1 picks the second domainInfo. Attribute order survives the trip, so neverWarn is
    // still second.
    const MXMLTokenC* second = q.Root().Path({"domains", "domainInfo"}, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Attr(second, "name"), "SITE1.COM");
    ASSERT_EQ(second->Child("class")->Attributes().size(), 6u);
    EXPECT_EQ(second->Child("class")->Attributes()[1].first, "neverWarn");
}

TEST(XmlParser, EditingHelpers) {
    MXMLParserC p;
    p.SetText("<r><a/><b/><a/></r>");
    p.Parse();
    MXMLTokenC* r = p.Root().Child("r");
    // SetAttribute matches K against k, so the second call only replaces the value.
    r->SetAttribute("k", "1");
    r->SetAttribute("K", "2");
    EXPECT_EQ(Attr(r, "k"), "2");
    EXPECT_EQ(r->Attributes().size(), 1u);
    EXPECT_TRUE(r->RemoveChild(r->Child("a", 0)));
    // The document element is not a child of r, so nothing is removed.
    EXPECT_FALSE(r->RemoveChild(&p.Root()));
    EXPECT_EQ(r->CountChildren("a"), 1u);
    EXPECT_EQ(r->ChildAt(0)->Name(), "b");
    // The remaining child keeps its parent pointer after the erase.
    EXPECT_EQ(r->ChildAt(0)->Parent(), r);
}

}  // namespace
