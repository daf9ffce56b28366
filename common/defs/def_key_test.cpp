/*
 * Checks key derivation: the empty text, the key as forward and reversed hashes of the lower-cased
 * text, which input differences change the key, KeyOf agreeing with NormalizePath followed by
 * KeyOfNormalized, and key ordering. The KeyOf test needs root, because it builds a temporary
 * machine root and reloads the system folders before normalizing.
 */
#include "common/defs/def_key.h"

#include <gtest/gtest.h>

#include <string>

#include "common/defs/hash32.h"
#include "common/sys/system_paths.h"
#include "platform/machine/machine.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

TEST(KeyOfNormalized, EmptyTextIsOneOne) {
    // Both hashes start at 1 and see no bytes, so the empty text yields (1, 1).
    EXPECT_EQ(nv::KeyOfNormalized(""), (nv::DefKey{1, 1}));
}

TEST(KeyOfNormalized, HashesTheLowerCasedTextForwardsAndBackwards) {
    const std::string k = "%sysdir%\\drivers\\etc\\hosts";
    const nv::DefKey key = nv::KeyOfNormalized("%SYSDIR%\\Drivers\\etc\\HOSTS");
    EXPECT_EQ(key.first, nv::Hash32(k));
    // The second hash must equal the forward hash of the reversed lower-cased string.
    EXPECT_EQ(key.second, nv::Hash32(std::string(k.rbegin(), k.rend())));
}

TEST(KeyOfNormalized, LetterCaseDoesNotMatterButEverythingElseDoes) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"%SYSDIR%\\KERNEL32.DLL", "%sysdir%\\kernel32.dll", true},
        {"%PROGRAMFILES%\\Internet Explorer\\IEXPLORE.EXE", "%programfiles%\\internet explorer\\iexplore.exe", true},
        {"%WINDIR%\\\xC3\x84RGER.TXT", "%windir%\\\xC3\xA4rger.txt", true},  // Ä and ä
        {"%SYSDIR%\\kernel32.dll", "%WINDIR%\\kernel32.dll", false},
        {"%SYSDIR%\\kernel32.dll", "%SYSDIR%\\kernel32.dll ", false},
        {"ab", "ba", false},
    };
    // Only letter case may be ignored: a different folder token, a trailing space or reordered
    // characters must each change the key, and the two-byte UTF-8 pair Ä/ä checks lower-casing
    // beyond ASCII.
    for (const auto& c : cases) {
        EXPECT_EQ(nv::KeyOfNormalized(c.a) == nv::KeyOfNormalized(c.b), c.same) << c.a << " / " << c.b;
    }
}

// KeyOf on a fresh machine root with the Windows folders of a default installation.
TEST(KeyOf, IsTheKeyOfTheNormalizedPath) {
    // Without root the test fails with this message instead of being skipped.
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    win::InitMachineRoot();
    // The system paths are reloaded after the machine root is created, so that NormalizePath uses
    // this root's folders.
    nv::ReloadSystemPaths();
    for (const char* path : {"C:\\Windows\\System32\\drivers\\etc\\hosts", "c:\\windows\\SYSTEM32\\KERNEL32.dll",
                             "C:\\Windows\\SysWOW64\\kernel32.dll", "C:\\Program Files\\Internet Explorer\\iexplore.exe",
                             "C:\\data\\x.txt", "D:\\x", ""}) {
        // Includes paths under no known folder, another drive and the empty path, which must all
        // still agree.
        EXPECT_EQ(nv::KeyOf(path), nv::KeyOfNormalized(nv::NormalizePath(path))) << path;
    }
    EXPECT_EQ(nv::KeyOf("C:\\Windows\\System32\\drivers\\etc\\hosts"),
              nv::KeyOfNormalized("%sysdir%\\drivers\\etc\\hosts"));
    // Case differs in both the folder part and the file name, yet the keys match.
    EXPECT_EQ(nv::KeyOf("C:\\WINDOWS\\system32\\x.dll"), nv::KeyOf("c:\\windows\\System32\\X.DLL"));
    EXPECT_NE(nv::KeyOf("C:\\Windows\\System32\\x.dll"), nv::KeyOf("C:\\Windows\\x.dll"));
    EXPECT_EQ(nv::KeyOf(""), (nv::DefKey{1, 1}));
}

TEST(DefKey, OrdersByFirstThenSecondHashUnsigned) {
    // A larger second hash never outweighs a smaller first hash.
    EXPECT_LT((nv::DefKey{1, 0xFFFFFFFF}), (nv::DefKey{2, 0}));
    EXPECT_LT((nv::DefKey{7, 1}), (nv::DefKey{7, 2}));
    EXPECT_LT((nv::DefKey{0x7FFFFFFF, 0}), (nv::DefKey{0x80000000, 0}));  // unsigned, not signed
}

}  // namespace
