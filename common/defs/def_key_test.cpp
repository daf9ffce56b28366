#include "common/defs/def_key.h"

#include <gtest/gtest.h>

#include <string>

#include "common/defs/hash32.h"

namespace {

TEST(KeyOfNormalized, EmptyTextIsOneOne) {
    EXPECT_EQ(nv::KeyOfNormalized(""), (nv::DefKey{1, 1}));
}

TEST(KeyOfNormalized, HashesTheLowerCasedTextForwardsAndBackwards) {
    const std::string k = "%sysdir%\\drivers\\etc\\hosts";
    const nv::DefKey key = nv::KeyOfNormalized("%SYSDIR%\\Drivers\\etc\\HOSTS");
    EXPECT_EQ(key.first, nv::Hash32(k));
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
    for (const auto& c : cases) {
        EXPECT_EQ(nv::KeyOfNormalized(c.a) == nv::KeyOfNormalized(c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(DefKey, OrdersByFirstThenSecondHashUnsigned) {
    EXPECT_LT((nv::DefKey{1, 0xFFFFFFFF}), (nv::DefKey{2, 0}));
    EXPECT_LT((nv::DefKey{7, 1}), (nv::DefKey{7, 2}));
    EXPECT_LT((nv::DefKey{0x7FFFFFFF, 0}), (nv::DefKey{0x80000000, 0}));  // unsigned, not signed
}

}  // namespace
