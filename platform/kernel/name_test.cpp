// Object names: namespaces, escaping, and hostile names that must stay inside their folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/kernel/kernel_objects.h"
#include "platform/root/machine_root.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using win::EscapeObjectName;
using win::Event;
using win::ObjectPath;

// Letters, digits, spaces, '-', '_' and inner dots pass through. '/', '\', '%' and control bytes
// become '%' followed by two uppercase hex digits. A dot is escaped only as the first byte, so
// ".." becomes "%2E.". Bytes from 0x80 up pass unchanged.
TEST(Names, EscapeKeepsPlainNamesAndEscapesUnsafeBytes) {
    EXPECT_EQ(EscapeObjectName("evNorvaneStopService"), "evNorvaneStopService");
    EXPECT_EQ(EscapeObjectName("InitLang_SetLangID_NV1"), "InitLang_SetLangID_NV1");
    EXPECT_EQ(EscapeObjectName("a b-c.d"), "a b-c.d");
    EXPECT_EQ(EscapeObjectName("a/b"), "a%2Fb");
    EXPECT_EQ(EscapeObjectName("a\\b"), "a%5Cb");
    EXPECT_EQ(EscapeObjectName("100%"), "100%25");
    EXPECT_EQ(EscapeObjectName(".."), "%2E.");
    EXPECT_EQ(EscapeObjectName("."), "%2E");
    EXPECT_EQ(EscapeObjectName(".lock"), "%2Elock");
    EXPECT_EQ(EscapeObjectName(std::string("a\0b", 3)), "a%00b");
    EXPECT_EQ(EscapeObjectName("tab\there\n"), "tab%09here%0A");
    EXPECT_EQ(EscapeObjectName("\x7f"), "%7F");
    EXPECT_EQ(EscapeObjectName("gr\xc3\xbc\xc3\x9f"), "gr\xc3\xbc\xc3\x9f");  // UTF-8 kept
}

// Escaping '%' itself keeps these apart. For example, "a%2Fb" becomes "a%252Fb", which differs
// from the "a%2Fb" that "a/b" escapes to.
TEST(Names, DistinctNamesStayDistinct) {
    std::set<std::string> seen;
    for (const char* name : {"a/b", "a%2Fb", "a%252Fb", "a\\b", "a%5Cb", ".x", "%2Ex", "x"}) {
        EXPECT_TRUE(seen.insert(EscapeObjectName(name)).second) << name;
    }
}

TEST(Names, PrefixesChooseTheNamespace) {
    nvtest::TempRoot root;
    // Setting the variable to 7 makes session 7 the caller's session, as the expected paths show.
    setenv("NORVANE_SESSION", "7", 1);
    // The prefix is matched without regard to case. A bare name and "Local\" both land in session
    // 7.
    EXPECT_EQ(ObjectPath("Global\\hcSrvReady"), win::GlobalObjectsDir() / "hcSrvReady");
    EXPECT_EQ(ObjectPath("global\\hcSrvReady"), win::GlobalObjectsDir() / "hcSrvReady");
    EXPECT_EQ(ObjectPath("evNorvaneStopTray"), win::SessionObjectsDir(7) / "evNorvaneStopTray");
    EXPECT_EQ(ObjectPath("Local\\evNorvaneStopTray"),
              win::SessionObjectsDir(7) / "evNorvaneStopTray");
    EXPECT_EQ(ObjectPath("Global\\NV_SERVICE_RUN_MUTEX"),
              win::GlobalObjectsDir() / "NV_SERVICE_RUN_MUTEX");
    // Only the first prefix counts, so "Local\x" here is the name, with its backslash escaped.
    EXPECT_EQ(ObjectPath("Global\\Local\\x"), win::GlobalObjectsDir() / "Local%5Cx");
    // Another session's namespace; a malformed number is part of the caller's name.
    EXPECT_EQ(ObjectPath("Session\\42\\evNorvaneStopTray"), win::SessionObjectsDir(42) / "evNorvaneStopTray");
    EXPECT_EQ(ObjectPath("session\\0\\x"), win::SessionObjectsDir(0) / "x");
    // A session part that is not all digits, that is empty, or that is too large to be a session
    // number is not a prefix. The whole string, with its backslashes escaped, becomes a name in
    // the caller's session.
    EXPECT_EQ(ObjectPath("Session\\4x\\y"), win::SessionObjectsDir(7) / "Session%5C4x%5Cy");
    EXPECT_EQ(ObjectPath("Session\\\\y"), win::SessionObjectsDir(7) / "Session%5C%5Cy");
    EXPECT_EQ(ObjectPath("Session\\99999999999\\y"), win::SessionObjectsDir(7) / "Session%5C99999999999%5Cy");
    // Removing the variable keeps later tests out of session 7.
    unsetenv("NORVANE_SESSION");
}

// A name with an empty last part is refused, and so is one whose escaped form is too long.
TEST(Names, UnusableNamesAreRefused) {
    nvtest::TempRoot root;
    EXPECT_THROW(ObjectPath("Global\\"), std::system_error);
    EXPECT_THROW(ObjectPath("Local\\"), std::system_error);
    EXPECT_THROW(Event("Global\\"), std::system_error);
    EXPECT_THROW(Event(std::string(300, 'x')), std::system_error);
    EXPECT_THROW(Event(std::string(100, '/')), std::system_error);  // 300 once escaped
    // 255 plain bytes, unchanged by escaping, are accepted.
    EXPECT_NO_THROW(Event(std::string(255, 'x')));
}

// The part after the prefix is compared byte for byte, so evCase and EVCASE are two objects, and
// the bare name is a third in the session namespace. Only the prefix ignores case, so
// "GLOBAL\evCase" reaches a.
TEST(Names, NamesAreCaseSensitiveAndNamespacesSeparate) {
    nvtest::TempRoot root;
    Event a("Global\\evCase"), b("Global\\EVCASE"), c("evCase");
    a.Set();
    EXPECT_FALSE(b.IsSet());
    EXPECT_FALSE(c.IsSet());
    Event d("GLOBAL\\evCase");
    EXPECT_TRUE(d.IsSet());
}

TEST(Names, HostileNamesStayInsideTheirFolder) {
    nvtest::TempRoot root;
    // Each hostile name must create a new object that collides neither with another name nor with
    // reserved files such as .lock or .doorbell. The name with the embedded NUL is given its
    // length of 22 explicitly, so the bytes after the NUL stay part of it.
    const std::string hostile[] = {
        "Global\\..",
        "Global\\.",
        "Global\\..\\..\\escaped",
        "Global\\../../escaped",
        "Global\\/tmp/escaped",
        "Global\\.lock",
        "Global\\.doorbell",
        std::string("Global\\nul\0/../escaped", 22),
        "..",
        "../../../escaped",
        "Local\\..\\..\\global\\sneaky",
        "a/b",
    };
    std::vector<std::unique_ptr<Event>> events;
    std::set<fs::path> files;
    for (const auto& name : hostile) {
        auto e = std::make_unique<Event>(name);
        EXPECT_FALSE(e->AlreadyExisted()) << "collided: " << name;
        e->Set();
        fs::path file = ObjectPath(name);
        EXPECT_TRUE(fs::exists(file)) << file;
        // Distinct names must map to distinct files.
        EXPECT_TRUE(files.insert(file).second) << file;
        events.push_back(std::move(e));
    }
    const fs::path globalDir = win::GlobalObjectsDir();
    const fs::path sessionDir = ObjectPath("x").parent_path();
    for (const fs::path& file : files) {
        EXPECT_TRUE(file.parent_path() == globalDir || file.parent_path() == sessionDir) << file;
        EXPECT_NE(file.filename(), "..");
        EXPECT_NE(file.filename(), ".");
    }
    // Nothing anywhere in the root but the namespace folders and their entries.
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
        const fs::path& p = entry.path();
        if (entry.is_directory()) {
            // Only the run folder, the session parent and the two namespace folders may be
            // directories. No file named "escaped" may appear anywhere, so no name climbed out
            // with "..".
            EXPECT_TRUE(p == win::RunDir() || p == globalDir || p == win::RunDir() / "session" ||
                        p == sessionDir)
                << p;
        } else {
            EXPECT_TRUE(p.parent_path() == globalDir || p.parent_path() == sessionDir) << p;
            EXPECT_NE(p.filename(), "escaped") << p;
        }
    }
    // Clearing the vector closes each object's last holder, so every file must be removed.
    events.clear();
    for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file)) << file;
    // No temporary file of a creation stays behind: only the machine's doorbell is left.
    for (const auto& entry : fs::directory_iterator(globalDir)) {
        EXPECT_EQ(entry.path().filename(), ".doorbell") << entry.path();
    }
}

}  // namespace
