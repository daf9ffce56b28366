/*
 * Drives ClassifyOs through the emulated registry. Each case writes the version, platform id and
 * product type into a fresh root and checks which code comes back.
 */
#include "common/sys/os_version.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "testing/temp_root.h"

namespace {

TEST(OsVersion, ClassifiesTheEmulatedWindows) {
    struct Case {
        const char* version;
        const char* productType;
        uint32_t platform;
        int code;
    } cases[] = {
        {"6.0", "WinNT", 2, nv::kOsVista},  {"6.1", "ServerNT", 2, nv::kOsVista}, {"5.1", "WinNT", 2, nv::kOsWXP},
        {"5.2", "ServerNT", 2, nv::kOsWS03}, {"5.2", "WinNT", 2, nv::kOsWXP},     {"5.0", "WinNT", 2, nv::kOsW2K},
        {"4.0", "WinNT", 2, nv::kOsNT40},   {"4.10", "WinNT", 1, nv::kOsW98},    {"4.90", "WinNT", 1, nv::kOsWME},
        {"4.0", "WinNT", 1, nv::kOsW95},    {"6.0", "WinNT", 3, nv::kOsW95},
    };
    for (const auto& c : cases) {
        // A new root for each case, so no value is left over from the case before.
        nvtest::TempRoot root;
        auto key = win::RegistryKey::Create(win::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
        key.WriteString("CurrentVersion", c.version);
        key.WriteDword("PlatformId", c.platform);
        win::RegistryKey::Create(win::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions")
            .WriteString("ProductType", c.productType);
        EXPECT_EQ(nv::ClassifyOs(), c.code) << c.version << " " << c.productType << " " << c.platform;
    }
    EXPECT_STREQ(nv::OsCodeName(nv::kOsVista), "VISTA");
    EXPECT_STREQ(nv::OsCodeName(nv::kOsWXPSP2), "WXPSP2");
}

// With nothing written, the emulated version classifies as Vista.
TEST(OsVersion, AFreshRootIsVista) {
    nvtest::TempRoot root;
    EXPECT_EQ(nv::ClassifyOs(), nv::kOsVista);
}

}  // namespace
