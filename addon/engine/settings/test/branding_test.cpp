// Branding from the registry and the CONFIG text, and its substitution into texts.
#include <gtest/gtest.h>

#include "addon/engine/base/engine_resources.h"
#include "addon/engine/settings/branding.h"
#include "platform/registry/registry.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

using namespace mrg;

namespace {

const char kKey[] = "Software\\TvToolbar\\";

class BrandingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests write to HKLM and need elevated rights, so they fail at once without them.
        ASSERT_TRUE(nvtest::IsRoot()) << "branding writes HKLM Software\\TvToolbar: " << nvtest::kNeedsRoot;
        // CONFIG has an empty BRAND_LONG line and no BRAND_FOLDER line, so those two slots fall
        // back to their built-in values.
        resources.Add("CONFIG", "BRAND=Acme\r\nBRAND_LONG=\r\nBRAND_CODE=ACM\r\nBRAND_DOMAIN=www.acme.example\r\n");
    }
    std::optional<std::string> Reg(const char* name) {
        auto k = win::RegistryKey::Open(win::Hive::LocalMachine, kKey);
        return k ? k->ReadString(name) : std::nullopt;
    }
    void SetReg(const char* name, const std::string& v) {
        win::RegistryKey::Create(win::Hive::LocalMachine, kKey).WriteString(name, v);
    }
    nvtest::TempRoot root;
    BuiltInResources resources;
};

TEST_F(BrandingTest, MissingValuesComeFromConfigAndAreWrittenBack) {
    // Expects all five registry values to be absent, so each gets a built-in write followed by its
    // CONFIG line.
    BrandStrings b = LoadBranding(false, resources);
    const BrandStrings builtIn = BuiltInBranding();
    EXPECT_EQ(b.brand, "Acme");
    EXPECT_EQ(b.longBrand, builtIn.longBrand) << "an empty CONFIG line falls back to the built-in value";
    EXPECT_EQ(b.code, "ACM");
    EXPECT_EQ(b.domain, "www.acme.example");
    // BRAND_FOLDER has no CONFIG line, so it takes the empty built-in value and then follows the
    // brand, "Acme".
    EXPECT_EQ(b.folder, "Acme") << "the folder follows the brand";
    EXPECT_EQ(Reg("BRAND"), "Acme");
    EXPECT_EQ(Reg("BRAND_LONG"), builtIn.longBrand);
    // The folder slot is not written back from CONFIG, so the registry keeps the empty built-in
    // value written when the value was absent.
    EXPECT_EQ(Reg("BRAND_FOLDER"), "") << "the folder is written only as the built-in value";
    EXPECT_EQ(Branding()->brand, "Acme");
}

TEST_F(BrandingTest, PresentValuesWin) {
    SetReg("BRAND", "");             // present, empty: built-in, not overwritten
    SetReg("BRAND_LONG", "  Long Name  ");
    // 300 ASCII bytes are cut to 255 characters, which here is 255 bytes.
    SetReg("BRAND_CODE", std::string(300, 'C'));
    SetReg("BRAND_DOMAIN", "www.mine.example");
    SetReg("BRAND_FOLDER", "");
    BrandStrings b = LoadBranding(false, resources);
    EXPECT_EQ(b.brand, "Tarvex");
    EXPECT_EQ(Reg("BRAND"), "");
    EXPECT_EQ(b.longBrand, "Long Name");
    EXPECT_EQ(b.code.size(), kMaxBrandLength);
    EXPECT_EQ(b.domain, "www.mine.example");
    EXPECT_EQ(b.folder, "Tarvex");

    // Forced: all five from CONFIG, written back but the folder.
    b = LoadBranding(true, resources);
    // Forced, all five slots come from CONFIG regardless of the registry, so the brand that was
    // present but empty is now overwritten with "Acme".
    EXPECT_EQ(b.brand, "Acme");
    EXPECT_EQ(b.code, "ACM");
    EXPECT_EQ(Reg("BRAND"), "Acme");
    EXPECT_EQ(Reg("BRAND_FOLDER"), "");
    EXPECT_EQ(b.folder, "Acme");
}

TEST_F(BrandingTest, WithoutConfigTheBuiltInValuesServe) {
    BuiltInResources none;
    // With no CONFIG resource the text is empty, so each absent value takes the built-in value and
    // writes it back.
    BrandStrings b = LoadBranding(false, none);
    EXPECT_EQ(b.brand, "Tarvex");
    EXPECT_EQ(b.code, "TARVEX");
    EXPECT_EQ(b.folder, "Tarvex");
    EXPECT_EQ(Reg("BRAND"), "Tarvex");
}

TEST(ApplyBranding, ReplacesEveryPlaceholderLongestFirst) {
    BrandStrings b{"Tarvex", "Tarvex Software", "TARVEX", "www.tarvex.example", "Tarvex"};
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Welcome to %BRAND!", "Welcome to Tarvex!"},
        {"%brand_long at %Brand_Domain", "Tarvex Software at www.tarvex.example"},
        {"%BRAND_CODE-%BRAND_CODEX %BRAND%BRAND", "TARVEX-TARVEXX TarvexTarvex"},
        {"%BRAN and 100%", "%BRAN and 100%"},
        {"", ""},
    };
    // "%BRAND_CODEX" matches %BRAND_CODE and leaves the X. "%BRAND%BRAND" gives two adjacent
    // replacements. "%BRAN" and a trailing % match nothing and are copied unchanged.
    for (const auto& c : cases) EXPECT_EQ(ApplyBranding(c.in, b), c.out) << c.in;
    BrandStrings tricky{"%BRAND_CODE", "L", "C", "D", ""};
    // The brand itself holds a placeholder, and the output keeps it literally because inserted
    // text is not scanned again.
    EXPECT_EQ(ApplyBranding("%BRAND", tricky), "%BRAND_CODE") << "replaced text is not looked at again";
}

}  // namespace
