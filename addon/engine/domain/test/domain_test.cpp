// Domain keys, the category table and colour rules, and the check result.
#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "addon/engine/base/engine_config.h"
#include "addon/engine/base/engine_resources.h"
#include "addon/engine/domain/categories.h"
#include "addon/engine/domain/domain_data.h"
#include "addon/engine/domain/url_evaluator.h"
#include "platform/toolbar/config_text.h"

namespace {

using namespace mrg;

// A list of the shipped kind, small enough to reason about.
const char kSmallList[] = "asn.au\r\nnsw.edu.au\r\nco.us\r\nme.uk\r\nes.wg\r\n\r\n";

// With five suffixes, each URL's key shows one extraction step: host cutting, suffix match, IP or
// generic-label rule.
TEST(ExtractDomain, TableOfCases) {
    MUrlEvaluatorC eval;
    ASSERT_TRUE(eval.LoadFromText(kSmallList));
    EXPECT_EQ(eval.Suffixes().size(), 5u);
    // Each line becomes upper case with a leading dot; the empty lines of the text are dropped.
    EXPECT_EQ(eval.Suffixes()[0], ".ASN.AU");
    struct Case {
        const char* url;
        const char* key;
    };
    const Case cases[] = {
        {"http://www.example.com:8080/path/page.html?q=1&r=2", "EXAMPLE.COM"},
        {"http://host.example.com:abc/x", "EXAMPLE.COM:ABC"},  // not a numeric port: it stays
        {"http://192.168.1.10/admin", "192.168.1.10"},
        {"http://a.b.name.co.uk/", "NAME.CO.UK"},  // co.uk is not in this list; CO is generic
        {"http://shop.name.com", "NAME.COM"},
        {"https://sub.name.asn.au/x", "NAME.ASN.AU"},
        {"http://x.y.nsw.edu.au", "Y.NSW.EDU.AU"},
        {"http://name.asn.au./", "NAME.ASN.AU."},  // one trailing character is allowed
        {"http://asn.au", "ASN.AU"},               // the suffix alone is no match
        {"example.org", "EXAMPLE.ORG"},
        {"HTTP://WWW.Mixed.Case.Org", "CASE.ORG"},
        {"http://a.b.example.org/?next=http://evil.com", "EXAMPLE.ORG"},
        {"http://login.example.net?x=1", "EXAMPLE.NET?X"},  // cut at "=" only
        {"http://localhost/", "LOCALHOST"},
        {"http://10.0.0.1:8080/", "10.0.0.1"},
        {"http://a.b.c.gov.xx", "C.GOV.XX"},
        {"http://", ""},
        {"http://wWw.Example.com", "EXAMPLE.COM"},          // the www label in any case
        {"http://wwwx.example.com", "EXAMPLE.COM"},         // "WWWX." is no www label
        {"http://a. b .com/", "B.COM"},                     // labels are trimmed
        {"http://x.y.com./", "Y.COM."},                     // an empty last label counts
        {"http://.com", ".COM"},
        {"http://1.2.3.4.5/", "1.2.3.4.5"},                 // two numeric last labels: whole
        {"http://a.b.c:x.d/", "C:X.D"},                     // ":X.D" is no number: no cut
        {"http://www.b\xc3\xbc" "cher.de/x", "B\xc3\x9c" "CHER.DE"},  // non-ASCII: upper-cased by the system's rules
        {"http://shop.b\xc3\xbc" "cher.co.de", "B\xc3\x9c" "CHER.CO.DE"},
    };
    // Streaming the URL makes a failing case name itself.
    for (const auto& c : cases) EXPECT_EQ(eval.ExtractDomain(c.url), c.key) << c.url;
}

TEST(ExtractDomain, WithoutEvaluatorKeepsThePort) {
    EXPECT_EQ(ExtractDomainWithoutEvaluator("http://www.example.com:8080/p?q=1"), "EXAMPLE.COM:8080");
    EXPECT_EQ(ExtractDomainWithoutEvaluator("https://a.b.example.com/x"), "A.B.EXAMPLE.COM");
}

TEST(ExtractDomain, ShippedListFromThePublicSuffixList) {
    BuiltInResources resources;
    MUrlEvaluatorC eval;
    ASSERT_TRUE(eval.LoadFromResource(resources));
    EXPECT_GT(eval.Suffixes().size(), 1000u);
    EXPECT_EQ(eval.ExtractDomain("https://someone.github.io/repo"), "SOMEONE.GITHUB.IO");
    EXPECT_EQ(eval.ExtractDomain("http://news.bbc.co.uk/sport"), "BBC.CO.UK");
    EXPECT_EQ(eval.ExtractDomain("http://www.unsw.act.edu.au/"), "UNSW.ACT.EDU.AU");
    EXPECT_EQ(eval.ExtractDomain("http://a.b.sth.ac.at"), "B.STH.AC.AT");
    // With the resource gone, loading reports false rather than keeping an empty list.
    resources.Remove("PSEUDO_TLDS");
    MUrlEvaluatorC none;
    EXPECT_FALSE(none.LoadFromResource(resources));
}

// The evaluator looks suffixes up instead of trying each in turn; both must agree.
std::string ReferenceExtract(const std::vector<std::string>& suffixes, const std::string& s) {
    // Suffixes are tried in list order, and the first that fits wins, which is the rule the
    // evaluator's lookup must reproduce.
    for (const auto& e : suffixes) {
        // At least one character must stand before the suffix, so a host equal to a suffix does
        // not match.
        if (s.size() < e.size() + 1) continue;
        // The search starts one character before the suffix's end position, so it matches at the
        // end or one character short: for "NAME.ASN.AU" and ".ASN.AU" it starts at 3 and finds 4.
        size_t at = s.find(e, s.size() - e.size() - 1);
        if (at == std::string::npos) continue;
        // With no dot before the match the whole host is the key, as with "NAME.ASN.AU".
        size_t dot = at == 0 ? std::string::npos : s.rfind('.', at - 1);
        return dot == std::string::npos ? s : s.substr(dot + 1);
    }
    // The marker tells the caller that step 5 would decide, which this reference does not model.
    return "(generic)";
}

TEST(ExtractDomain, LookupAgreesWithTryingEverySuffixInOrder) {
    BuiltInResources resources;
    MUrlEvaluatorC eval;
    ASSERT_TRUE(eval.LoadFromResource(resources));
    const auto& list = eval.Suffixes();
    // The fixed seed makes the 3000 hosts the same on every run.
    std::mt19937 gen(7);
    const char* labels[] = {"a", "www2", "shop", "co", "com", "uk", "edu", "au", "nsw", "gov", "jp", "x"};
    size_t matched = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string host;
        int n = 1 + static_cast<int>(gen() % 4);
        for (int k = 0; k < n; ++k) host += std::string(labels[gen() % 12]) + ".";
        // The suffix loses its leading dot because the labels before it already end with one.
        host += list[gen() % list.size()].substr(1);
        // One host in five gets one trailing character, exercising the one-short match position.
        if (gen() % 5 == 0) host += (gen() % 2) ? "." : "X";
        // Upper-casing matches the upper-case list, so ReferenceExtract compares like with like.
        for (auto& ch : host) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::string ref = ReferenceExtract(list, host);
        if (ref == "(generic)") continue;
        ++matched;
        EXPECT_EQ(eval.ExtractDomain("http://" + host + "/p"), ref) << host;
    }
    // Guards against a generator that rarely reaches the suffix path, which would let the
    // comparison pass unexercised.
    EXPECT_GT(matched, 2000u);
}

TEST(Categories, ColourRules) {
    // Colours are global and other tests change them, so each colour test starts from the table
    // defaults.
    ResetCategoryColours();
    struct Case {
        uint32_t mask;
        uint8_t colour;
    };
    const Case cases[] = {
        {0, kGray},
        {ctUnknown, kGray},
        {ctSafe, kGreen},
        {ctSafe | ctSpam, kYellow},        // the later category decides
        {ctPhishing | ctSafe, kRed},       // Red, once reached, stays
        {ctSafe | ctAdware, kRed},
        {ctSafe | ctPopupFlood, kYellow},
        {ctUnratedRed | ctPopupFlood, kRed},
        {ctAdvertising, kYellow},
        {ctPorn | ctUnknown, kYellow},     // Unknown (Gray) comes first in the table
    };
    for (const auto& c : cases) EXPECT_EQ(ColourOfMask(c.mask), c.colour) << std::hex << c.mask;
}

TEST(Categories, NamesListsAndOptions) {
    ResetCategoryColours();
    EXPECT_EQ(CategoryNames(ctSafe | ctPhishing | ctPopupFlood), "Safe, Phishing & Scams Site, Popup Flood");
    EXPECT_EQ(CategoryNames(0), "");
    std::string name = "keep";
    EXPECT_FALSE(ColourName(4, name));
    EXPECT_EQ(name, "keep");
    ASSERT_TRUE(ColourName(kYellow, name));
    EXPECT_EQ(name, "Yellow");
    // 0xFFFF sets all eleven category bits; the bits above them match no row.
    auto list = CategoryList(0xFFFF);
    ASSERT_EQ(list.size(), 8u);  // all but Unknown, Unrated Yellow, Unrated Red
    // The highest display order comes first, the lowest (Safe, 0) last.
    EXPECT_EQ(list[0].name, "Advertising Networks");  // order 9
    EXPECT_EQ(list[1].name, "Adware, Spyware, Viruses");
    EXPECT_EQ(list.back().name, "Safe");
    EXPECT_EQ(list[4].name, "Spam");  // Spam and Warez share order 3: table order
    EXPECT_EQ(list[5].name, "Warez & Illegal Content");
    // The lambda brackets each name, so the output shows the translator was applied to the name
    // and nothing else.
    EXPECT_EQ(CategoryOptions([](std::string_view s) { return "[" + std::string(s) + "]"; }),
              "[Safe]|0|0;[Spam]|1|3;[Advertising Networks]|1|4;[Pornography]|1|5;"
              "[Adware, Spyware, Viruses]|2|7;[Phishing & Scams Site]|2|8;[Warez & Illegal Content]|2|9;"
              "[Popup Flood]|1|10;");
}

// The engine's defaults are the lines of the shipped CONFIG text: every line answers through
// the engine's default store as written, and every setting the engine reads has its line.
TEST(EngineDefaults, ComeFromTheConfigText) {
    // Every parsed line must be readable as written; the "#absent#" default shows a key the store
    // lacks.
    const auto lines = win::ParseConfigText(BuiltInConfigText());
    ASSERT_FALSE(lines.empty());
    DefaultConfigSource config;
    for (const auto& l : lines) {
        std::string v;
        ASSERT_TRUE(config.GetCfgStr(l.key, "#absent#", v));
        EXPECT_EQ(v, l.value) << l.key;
    }
    // A value no setting uses, so a missing key cannot pass as its default.
    const int kAbsent = -12345;
    struct IntCase {
        const char* key;
        int value;
    } ints[] = {{"USE_GOOGLE", 1}, {"USE_PHISHTANK", 1}, {"WHOIS_HEAVY", 50000}, {"WHOIS_STRONG", 250000},
                {"WHOIS_MEDIUM", 500000}, {"AUTO_UPDATES", 1}, {"INFO_TIMEOUT", 1500}, {"INFO_TB_TIMEOUT", 20000}};
    for (const auto& c : ints) {
        int v = 0;
        ASSERT_TRUE(config.GetCfgInt(c.key, kAbsent, v));
        EXPECT_EQ(v, c.value) << c.key;
        // Checks the text itself too, so the store and the shipped text cannot agree on a wrong
        // value.
        EXPECT_EQ(win::ConfigTextValue(BuiltInConfigText(), c.key), std::to_string(c.value)) << c.key;
    }
    // These string settings must have a line and a non-empty value; their values are not checked.
    for (const char* key : {"MRG_SERVICE", "PHISHTANK_API", "PHISHTANK_APP_KEY", "PHISHTANK_API_KEY", "PHISHTANK_SECRET",
                            "PHISHTANK_USER"}) {
        std::string v;
        ASSERT_TRUE(config.GetCfgStr(key, "#absent#", v));
        EXPECT_NE(v, "#absent#") << key << " has no line in the CONFIG text";
        EXPECT_FALSE(v.empty()) << key;
    }
    std::string service;
    config.GetCfgStr("MRG_SERVICE", "", service);
    // The length test guards substr against a value shorter than the suffix.
    EXPECT_TRUE(service.size() > 9 && service.substr(service.size() - 9) == "/mrg.asmx") << service;
    // Keys the engine keeps outside the CONFIG text give the caller's default.
    double last = 0;
    // MRG_LASTUPDATE is absent from the CONFIG text, so the caller's 7.5 comes back.
    ASSERT_TRUE(config.GetCfgFloat("MRG_LASTUPDATE", 7.5, last));
    EXPECT_EQ(last, 7.5);
}

TEST(Categories, ColoursComeFromTheConfiguration) {
    ResetCategoryColours();
    DefaultConfigSource config;
    // The default store holds no colour keys, so every colour stays at its default.
    ASSERT_TRUE(LoadCategoryColours(config));
    EXPECT_EQ(ColourOfMask(ctPopupFlood), kYellow) << "a missing key keeps the colour";
    config.SetCfgInt("domainCatColor_1024", 0, true);
    ASSERT_TRUE(LoadCategoryColours(config));
    EXPECT_EQ(ColourOfMask(ctPopupFlood), kYellow) << "0 keeps the colour";
    // 4 is Red + 1, so Popup Flood turns Red.
    config.SetCfgInt("domainCatColor_1024", 4, true);
    ASSERT_TRUE(LoadCategoryColours(config));
    EXPECT_EQ(ColourOfMask(ctPopupFlood), kRed);
    // Safe gives Green first, then Popup Flood's Red overwrites it.
    EXPECT_EQ(ColourOfMask(ctPopupFlood | ctSafe), kRed);
    // 9 is above kRed + 1, so Pornography keeps Yellow.
    config.SetCfgInt("domainCatColor_16", 9, true);
    ASSERT_TRUE(LoadCategoryColours(config));
    EXPECT_EQ(ColourOfMask(ctPorn), kYellow) << "a value beyond Red is ignored";

    // A fresh store shows what saving writes: Popup Flood Red as 4, Safe Green as 2.
    DefaultConfigSource saved;
    ASSERT_TRUE(SaveCategoryColours(saved));
    int v = 0;
    saved.GetCfgInt("domainCatColor_1024", -1, v);
    EXPECT_EQ(v, 4);
    saved.GetCfgInt("domainCatColor_1", -1, v);
    EXPECT_EQ(v, 2);
    // Restores the defaults the later tests expect.
    ResetCategoryColours();
}

TEST(DomainData, CopyKeepsCheckRunningAndReputationRules) {
    MDomainDataC a;
    a.domain = "EXAMPLE.COM";
    a.colour = kRed;
    a.checkRunning = true;
    a.clientId = "c1";
    MDomainDataC b;
    b.checkRunning = false;
    // Everything but checkRunning comes from a, so b keeps its own false.
    b.Assign(a);
    EXPECT_EQ(b.domain, "EXAMPLE.COM");
    EXPECT_EQ(b.clientId, "c1");
    EXPECT_FALSE(b.checkRunning);

    MDomainDataC g;
    g.categories = ctSafe;
    // Without Google flags the mask is left as it was.
    g.ApplyGoogleFlags();
    EXPECT_EQ(g.categories, ctSafe);
    g.googleFlags = MDomainDataC::kGoogleMalware | MDomainDataC::kGooglePhishing;
    // Malware adds Adware and phishing adds Phishing, both added to Safe.
    g.ApplyGoogleFlags();
    EXPECT_EQ(g.categories, uint32_t(ctSafe | ctAdware | ctPhishing));
    g.ApplyPhishTank();
    EXPECT_EQ(g.categories, uint32_t(ctSafe | ctAdware | ctPhishing)) << "no hit, no change";
    g.phishTankHit = true;
    // A hit replaces the whole mask, dropping Safe and Adware.
    g.ApplyPhishTank();
    EXPECT_EQ(g.categories, ctPhishing);
}

}  // namespace
