// The "CONFIG" text and the rule of what installation writes over existing settings.
#include "center/install/default_settings.h"

#include <gtest/gtest.h>

#include <set>

#include "common/settings/settings.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "testing/temp_root.h"

namespace nv {
namespace {

TEST(DefaultSettings, LinesAreTrimmedAndNamelessLinesSkipped) {
    // Trace: " DISTID = 2 " trims to DISTID and 2, while "=orphan" has no name and the empty line
    // has nothing, so both go. "NoValue" keeps an empty value, and "URL=a=b" splits at its first
    // '=' only, giving four settings.
    const auto settings = ParseDefaultSettings(" DISTID = 2 \r\n=orphan\r\n\r\nAutoUpdate=1\nNoValue\nURL=a=b\n");
    ASSERT_EQ(settings.size(), 4u);
    EXPECT_EQ(settings[0].name, "DISTID");
    EXPECT_EQ(settings[0].value, "2");
    EXPECT_EQ(settings[1].name, "AutoUpdate");
    EXPECT_EQ(settings[2].name, "NoValue");
    EXPECT_EQ(settings[2].value, "");
    EXPECT_EQ(settings[3].value, "a=b");
}

TEST(DefaultSettings, ExistingSettingsAreKeptUnlessOverwriteNamesThem) {
    struct Case {
        const char* config;
        std::set<std::string> existing;
        std::vector<std::string> written;
    };
    // Each case holds the text, the names already set and the names SettingsToWrite returns, in
    // text order. The OVERWRITE key counts in any case, its value is searched in capitals, and it
    // applies wherever it stands. OVERWRITE is written itself only when it is not set yet.
    const Case cases[] = {
        {"A=1\nB=2\n", {}, {"A", "B"}},
        {"A=1\nB=2\n", {"A"}, {"B"}},
        {"A=1\nB=2\nOVERWRITE=a\n", {"A", "B", "OVERWRITE"}, {"A"}},
        // The name in capitals is looked for within the text: "AB" names "A" and "B" too.
        {"A=1\nB=2\noverwrite=xAbx\n", {"A", "B"}, {"A", "B", "overwrite"}},
        {"ProtectionMode=2\nOVERWRITE=protectionmode,AutoUpdate\nAutoUpdate=1\n",
         {"ProtectionMode", "AutoUpdate"}, {"ProtectionMode", "OVERWRITE", "AutoUpdate"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> written;
        for (const auto& s : SettingsToWrite(ParseDefaultSettings(c.config),
                                             [&](const std::string& name) { return c.existing.count(name) > 0; }))
            written.push_back(s.name);
        EXPECT_EQ(written, c.written) << c.config;
    }
}

TEST(DefaultSettings, WrittenIntoTheSettingsKeyOpenToEveryUser) {
    nvtest::TempRoot root;
    win::InitMachineRoot();
    WriteString("ProtectionMode", "0");
    // The value already set stays and the new one is written; "$DISTID$" is stored as it stands. A
    // later text whose OVERWRITE names the setting replaces it.
    WriteDefaultSettingsText("ProtectionMode=2\nSendStats=0\nDIST_ID=$DISTID$\n");
    EXPECT_EQ(ReadString("ProtectionMode", ""), "0");
    EXPECT_EQ(ReadString("SendStats", ""), "0");
    EXPECT_EQ(ReadString("DIST_ID", ""), "$DISTID$");
    WriteDefaultSettingsText("ProtectionMode=3\nOVERWRITE=PROTECTIONMODE\n");
    EXPECT_EQ(ReadString("ProtectionMode", ""), "3");
}

}  // namespace
}  // namespace nv
