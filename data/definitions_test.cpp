// The shipped definition file as the build made it: every path of its source list is in it,
// once, and lookups by other spellings of those paths find the same entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/defs/def_file.h"
#include "common/defs/hash32.h"
#include "common/defs/safe_list.h"
#include "common/sys/system_paths.h"
#include "platform/machine/machine.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

std::vector<std::string> ListPaths() {
    std::vector<std::string> paths;
    std::ifstream in(NV_SHIPPED_LIST);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') paths.push_back(line);
    }
    return paths;
}

TEST(ShippedDefinitions, HoldEveryListedPathOnce) {
    const auto paths = ListPaths();
    ASSERT_GT(paths.size(), 1000u);
    nv::TSafeList list;
    ASSERT_TRUE(list.LoadFromFile(NV_SHIPPED_DEFS, true)) << list.LastProblem();
    EXPECT_EQ(list.LastProblem(), "");
    EXPECT_EQ(list.Version(), NV_SHIPPED_VERSION);
    // Each path, and the folders the paths lie in (far fewer).
    EXPECT_GT(list.Count(), static_cast<int>(paths.size()));
    EXPECT_LT(list.Count(), static_cast<int>(paths.size() + paths.size() / 4));
    EXPECT_EQ(std::filesystem::file_size(NV_SHIPPED_DEFS),
              nv::DefFileSize(std::string(NV_SHIPPED_VERSION).size(), static_cast<uint64_t>(list.Count()), true));
    std::set<int> entries;
    for (const auto& p : paths) {
        const int entry = list.IndexOfNormalized(p);
        ASSERT_GE(entry, 0) << p;
        EXPECT_EQ(list.IndexOfNormalized(nv::AnsiLowerCase(p)), entry) << p;
        entries.insert(entry);
    }
    EXPECT_EQ(entries.size(), paths.size());  // no two paths share a key
}

TEST(ShippedDefinitions, KnowTheWellKnownSystemFiles) {
    nv::TSafeList list;
    ASSERT_TRUE(list.LoadFromFile(NV_SHIPPED_DEFS, true));
    for (const char* present : {"%SYSDIR%\\kernel32.dll", "%SYSDIR%\\drivers\\etc\\hosts", "%WINDIR%\\notepad.exe",
                                "%WINDIR%\\syswow64\\kernel32.dll", "%PROGRAMFILES%\\Internet Explorer\\iexplore.exe",
                                "%COMMONFILES%\\System\\OLE DB\\oledb32.dll"}) {
        EXPECT_GE(list.IndexOfNormalized(present), 0) << present;
    }
    for (const char* absent : {"", "%SYSDIR%\\norvane.dll", "%WINDIR%\\kernel32.dll", "%TEMP%\\kernel32.dll"}) {
        EXPECT_EQ(list.IndexOfNormalized(absent), -1) << absent;
    }
    nv::TSafeList header;
    ASSERT_TRUE(header.LoadFromFile(NV_SHIPPED_DEFS, false));
    EXPECT_EQ(header.Count(), list.Count());
}

// The token-form list meets the folders of a real machine root: full paths as the filter
// reports them find their entries.
TEST(ShippedDefinitions, FindFullPathsOnADefaultMachine) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    win::InitMachineRoot();
    nv::ReloadSystemPaths();
    nv::TSafeList list;
    ASSERT_TRUE(list.LoadFromFile(NV_SHIPPED_DEFS, true));
    for (const char* present : {"C:\\Windows\\System32\\kernel32.dll", "c:\\windows\\system32\\DRIVERS\\etc\\hosts",
                                "C:\\Windows\\System32\\drivers\\fltmgr.sys", "C:\\Windows\\SysWOW64\\kernel32.dll",
                                "C:\\Windows\\notepad.exe", "C:\\Windows\\regedit.exe",
                                "C:\\Program Files\\Internet Explorer\\iexplore.exe",
                                "C:\\Program Files (x86)\\Internet Explorer\\iexplore.exe",
                                "C:\\Program Files\\Common Files\\System\\OLE DB\\oledb32.dll"}) {
        EXPECT_GE(list.IndexOf(std::string_view(present)), 0) << present << " -> " << nv::NormalizePath(present);
    }
    for (const char* absent : {"C:\\Windows\\kernel32.dll", "C:\\Users\\Public\\kernel32.dll",
                               "D:\\Windows\\System32\\kernel32.dll"}) {
        EXPECT_EQ(list.IndexOf(std::string_view(absent)), -1) << absent;
    }

    // Renaming a folder above a system file is asked about: the service looks the folder up
    // by its path with a trailing backslash, and finds every folder a listed file lies in.
    for (const char* folder : {"C:\\Windows\\", "C:\\Windows\\System32\\", "c:\\windows\\system32\\DRIVERS\\etc\\",
                               "C:\\Windows\\SysWOW64\\", "C:\\Program Files\\", "C:\\Program Files\\Common Files\\",
                               "C:\\Program Files\\Common Files\\System\\OLE DB\\", "C:\\Program Files (x86)\\",
                               "C:\\"}) {
        EXPECT_GE(list.IndexOf(std::string_view(folder)), 0) << folder << " -> " << nv::NormalizePath(folder);
    }
    // Without the backslash it is a file name; folders that hold no system file are not there.
    for (const char* absent : {"C:\\Windows\\System32\\drivers\\etc", "C:\\Windows\\System32", "C:\\Users\\",
                               "C:\\Users\\Public\\", "C:\\Windows\\System32\\drivers\\etc\\hosts\\"}) {
        EXPECT_EQ(list.IndexOf(std::string_view(absent)), -1) << absent;
    }
}

}  // namespace
