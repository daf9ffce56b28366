/*
 * Tests RegistryKey within one process against a temporary root. They cover the following
 * behaviour: values keep their type and data, key and value names match without regard to case,
 * and a read of the wrong type counts as absent. They also cover sorted enumeration, deletion,
 * stale handles, read-only handles, ClassesRoot aliasing, GrantEveryone moving a subtree into a
 * shared hive file, full-path parsing, and the errors for a damaged hive or a missing root. The
 * fixture owns a TempRoot for the lifetime of each test, and gtest builds a new fixture for every
 * test.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/root/machine_root.h"
#include "testing/temp_root.h"

namespace {

using win::Hive;
using win::RegistryKey;
using win::RegType;

class RegistryTest : public ::testing::Test {
protected:
    nvtest::TempRoot root_;
};

// Each type is written under one spelling and read back under another: the key path is reopened as
// "SOFTWARE\\norvane" and values are read as "text" and "COUNT". This shows that both key and
// value lookups ignore case. An ExpandSz string comes back unexpanded, with its type kept.
TEST_F(RegistryTest, ValuesKeepTheirTypeAndData) {
    auto key = RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane");
    key.WriteString("Text", "hello");
    key.WriteString("Path", "%SystemRoot%\\x", RegType::ExpandSz);
    key.WriteDword("Count", 0xDEADBEEF);
    key.WriteQword("Big", 0x0123456789ABCDEFull);
    key.WriteBinary("Blob", {0, 1, 0xFF});
    key.WriteMultiString("List", {"a", "bc"});

    auto again = RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\norvane");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ReadString("text"), "hello");
    EXPECT_EQ(again->ReadString("Path"), "%SystemRoot%\\x");
    EXPECT_EQ(again->Read("Path")->type, RegType::ExpandSz);
    EXPECT_EQ(again->ReadDword("COUNT"), 0xDEADBEEFu);
    EXPECT_EQ(again->ReadQword("Big"), 0x0123456789ABCDEFull);
    EXPECT_EQ(again->ReadBinary("Blob"), (std::vector<uint8_t>{0, 1, 0xFF}));
    EXPECT_EQ(again->ReadMultiString("List"), (std::vector<std::string>{"a", "bc"}));
}

// Reads do not convert between types. A string is not readable as binary, and a DWORD is readable
// as neither a string nor a QWORD. A type mismatch gives the same empty result as a missing name.
TEST_F(RegistryTest, ValueOfAnotherTypeCountsAsAbsent) {
    auto key = RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane");
    key.WriteString("RunTrayNext", "12345");
    key.WriteDword("Flag", 1);
    EXPECT_FALSE(key.ReadBinary("RunTrayNext"));
    EXPECT_FALSE(key.ReadString("Flag"));
    EXPECT_FALSE(key.ReadQword("Flag"));
    EXPECT_FALSE(key.ReadString("Missing"));
}

// Sub2 is created through "software\\TEST", yet the parent reopens as "Software\\Test" and lists
// Sub1 and Sub2. Values written in the order b, A are listed as A, b.
TEST_F(RegistryTest, KeysAreEnumeratedDeletedAndKeepTheirFirstSpelling) {
    auto key = RegistryKey::Create(Hive::CurrentUser, "Software\\Test\\Sub1");
    RegistryKey::Create(Hive::CurrentUser, "software\\TEST\\Sub2\\Deep").WriteString("v", "x");
    key.WriteString("b", "1");
    key.WriteString("A", "2");
    auto parent = RegistryKey::Open(Hive::CurrentUser, "Software\\Test");
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->SubKeyNames(), (std::vector<std::string>{"Sub1", "Sub2"}));
    EXPECT_EQ(key.ValueNames(), (std::vector<std::string>{"A", "b"}));
    // The delete matches "B" to the stored "b". The second delete returns false because the value
    // is already gone.
    EXPECT_TRUE(key.DeleteValue("B"));
    EXPECT_FALSE(key.DeleteValue("b"));

    // DeleteTree takes the nested Deep key with it, and it returns false for a key that no longer
    // exists.
    EXPECT_TRUE(RegistryKey::DeleteTree(Hive::CurrentUser, "Software\\Test\\Sub2"));
    EXPECT_FALSE(RegistryKey::Exists(Hive::CurrentUser, "Software\\Test\\Sub2\\Deep"));
    EXPECT_FALSE(RegistryKey::DeleteTree(Hive::CurrentUser, "Software\\Test\\Sub2"));
    EXPECT_EQ(parent->SubKeyNames(), (std::vector<std::string>{"Sub1"}));
}

// The handle from Create outlives its key. A write through it must throw with kErrorKeyDeleted
// rather than succeed.
TEST_F(RegistryTest, WritingToADeletedKeyFails) {
    auto key = RegistryKey::Create(Hive::LocalMachine, "Software\\Gone");
    RegistryKey::DeleteTree(Hive::LocalMachine, "Software\\Gone");
    try {
        key.WriteString("v", "x");
        FAIL() << "write to a deleted key succeeded";
    } catch (const win::RegistryError& e) {
        EXPECT_EQ(e.code(), win::kErrorKeyDeleted);
    }
}

// Open yields a handle that refuses writes even on a key the test created. Writes in these tests
// go through handles from Create.
TEST_F(RegistryTest, KeyOpenedForReadingRefusesWrites) {
    RegistryKey::Create(Hive::LocalMachine, "Software\\R");
    auto key = RegistryKey::Open(Hive::LocalMachine, "Software\\R");
    ASSERT_TRUE(key);
    EXPECT_THROW(key->WriteString("v", "x"), win::RegistryError);
}

// A key created under ClassesRoot appears under LocalMachine Software\\Classes, reached with the
// braces' content in another case. The empty value name is stored and read like any other.
TEST_F(RegistryTest, ClassesRootIsMachineSoftwareClasses) {
    RegistryKey::Create(Hive::ClassesRoot, "CLSID\\{X}").WriteString("", "Thing");
    auto key = RegistryKey::Open(Hive::LocalMachine, "Software\\Classes\\CLSID\\{x}");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString(""), "Thing");
}

// After GrantEveryone, the shared hive file exists, yet the moved key, its inner subkey and their
// values are still reached by their old paths. The parent still lists the key.
TEST_F(RegistryTest, GrantMovesTheSubtreeAndKeepsItListed) {
    auto key = RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane\\Inner");
    key.WriteString("Kept", "yes");
    RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane").WriteString("ProtectionMode", "2");
    RegistryKey::GrantEveryone(Hive::LocalMachine, "Software\\Norvane");
    EXPECT_TRUE(std::filesystem::exists(win::RegistryDir() / "shared" / "HKLM-shared.hive"));

    auto moved = RegistryKey::Open(Hive::LocalMachine, "Software\\Norvane");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->ReadString("ProtectionMode"), "2");
    EXPECT_EQ(RegistryKey::Open(Hive::LocalMachine, "Software\\Norvane\\Inner")->ReadString("Kept"), "yes");
    auto software = RegistryKey::Open(Hive::LocalMachine, "Software");
    EXPECT_EQ(software->SubKeyNames(), (std::vector<std::string>{"Norvane"}));

    // Deleting the parent takes the granted subtree and the grant with it.
    EXPECT_TRUE(RegistryKey::DeleteTree(Hive::LocalMachine, "Software"));
    // Exists on the granted path is false once the parent tree is gone.
    EXPECT_FALSE(RegistryKey::Exists(Hive::LocalMachine, "Software\\Norvane"));
}

// Covers the short and long hive prefixes, lowercase prefixes, and a bare hive that yields an
// empty path. An unknown prefix yields no result.
TEST_F(RegistryTest, FullPathsNameTheirHive) {
    struct Case {
        const char* full;
        Hive hive;
        const char* path;
    } cases[] = {
        {"HKLM\\Software\\Norvane", Hive::LocalMachine, "Software\\Norvane"},
        {"HKEY_CURRENT_USER\\Software", Hive::CurrentUser, "Software"},
        {"hkcr\\CLSID", Hive::ClassesRoot, "CLSID"},
        {"HKLM", Hive::LocalMachine, ""},
    };
    for (const auto& c : cases) {
        auto parsed = RegistryKey::ParseFullPath(c.full);
        ASSERT_TRUE(parsed) << c.full;
        EXPECT_EQ(parsed->first, c.hive) << c.full;
        EXPECT_EQ(parsed->second, c.path) << c.full;
    }
    EXPECT_FALSE(RegistryKey::ParseFullPath("HKXX\\Software"));
}

TEST_F(RegistryTest, DamagedHiveIsReportedAndLeftAlone) {
    // The write makes sure the machine hive file exists before it is overwritten.
    RegistryKey::Create(Hive::LocalMachine, "Software\\X").WriteString("v", "1");
    // A hive whose header is garbage: the machine hive of a fresh root replaced by junk.
    const auto machine = win::RegistryDir() / "HKLM.hive";
    // The side files next to the hive are removed so that only the junk file is left for the next
    // open.
    std::filesystem::remove(win::RegistryDir() / "HKLM.hive-wal");
    std::filesystem::remove(win::RegistryDir() / "HKLM.hive-shm");
    const std::string junk(8192, 'J');
    std::ofstream(machine, std::ios::binary | std::ios::trunc) << junk;

    // A new thread has no connection cached yet and meets the damaged file.
    long code = 0;
    std::thread([&] {
        try {
            RegistryKey::Open(Hive::LocalMachine, "Software\\X");
        } catch (const win::RegistryError& e) {
            code = e.code();
            EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
        }
    }).join();
    // The code starts at 0, so an Open that throws nothing fails this check.
    EXPECT_EQ(code, win::kErrorRegistryCorrupt);
    std::ifstream in(machine, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file still holds exactly the junk bytes, so the failed open neither repaired nor rewrote
    // it.
    EXPECT_EQ(after, junk);
}

// NORVANE_ROOT is pointed at a directory that is never created. Opening any LocalMachine key must
// then throw kErrorFileNotFound with a message saying the root does not exist.
TEST(RegistryNoRoot, MissingMachineRootIsReported) {
    nvtest::TempRoot root;
    setenv("NORVANE_ROOT", (root.path() / "absent").c_str(), 1);
    try {
        RegistryKey::Open(Hive::LocalMachine, "Software");
        FAIL() << "no error for a missing machine root";
    } catch (const win::RegistryError& e) {
        EXPECT_EQ(e.code(), win::kErrorFileNotFound);
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos);
    }
}

}  // namespace
