/*
 * Exercises resource reading, resource saving and version reading against a temporary machine root
 * whose drive C: is a folder of its own. The test executable carries its own resources, CONFIG and
 * the test library as BIN_LIB. It also has that library loaded, and the library's file at
 * NV_TESTLIB_PATH holds resources of its own. Modules can therefore be reached in three ways: as
 * the running program, as a loaded library by name, and as a file on disk.
 */
#include "common/sys/resource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/drives/drives.h"
#include "testing/temp_root.h"

// Defined in the test library; calling it makes sure the library is loaded before the lookup by
// module name is tried.
extern "C" int nv_resource_testlib_marker();

namespace {
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh machine root with a drive C: on a folder of its own.
class SysResource : public ::testing::Test {
protected:
    void SetUp() override {
        driveC_ = root_.path() / "drive_c";
        fs::create_directories(driveC_ / "Program Files" / "Norvane");
        fs::create_directories(root_.path() / "dosdevices");
        // Maps drive C: to drive_c, so paths such as "C:\Program Files\Norvane\..." reach
        // ProgramFolder().
        win::AddDrive('C', driveC_);
    }
    fs::path ProgramFolder() const { return driveC_ / "Program Files" / "Norvane"; }

    nvtest::TempRoot root_;
    fs::path driveC_;
};

TEST_F(SysResource, SavesAnEmbeddedModuleThatKeepsItsOwnResources) {
    nv::TFileResourceReader reader;
    ASSERT_TRUE(reader.Open("BIN_LIB"));
    // The BIN_LIB resource holds the test library's file byte for byte, so the two sizes match.
    EXPECT_EQ(reader.Size(), fs::file_size(NV_TESTLIB_PATH));
    // Written through its drive path, as the installer names the files it writes.
    ASSERT_TRUE(reader.SaveToFile("C:\\Program Files\\Norvane\\Morrigal.dll"));
    fs::path saved = ProgramFolder() / "Morrigal.dll";
    EXPECT_EQ(ReadAll(saved), ReadAll(NV_TESTLIB_PATH));
    // The saved library starts with the ELF magic, so it gets mode 0755: rwx for the owner, r-x
    // for group and others.
    EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);

    nv::TFileVersion version("C:\\Program Files\\Norvane\\Morrigal.dll");
    EXPECT_EQ(version.ProductName, "Morrigal");
    EXPECT_EQ(version.OriginalFilename, "Morrigal.dll");
    EXPECT_EQ(version.VersionText(), "2.3.4.5");

    // The saved module is a module: its resources are found by its path.
    nv::TFileResourceReader inner;
    ASSERT_TRUE(inner.Open("libdata", saved.string(), win::RT_RCDATA));
    std::string bytes;
    ASSERT_TRUE(inner.Read(bytes));
    // The library's libdata resource holds 256 bytes, each equal to its own index, so byte 10 has
    // the value 10.
    ASSERT_EQ(bytes.size(), 256u);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(bytes[i]), i);
}

TEST_F(SysResource, SaveReplacesAFileAndLeavesNoTemporaryFile) {
    fs::path target = ProgramFolder() / "config.txt";
    // The old text is longer than the new one, which checks that no tail of the old file is left
    // behind.
    WriteAll(target, "an older and much longer text that must disappear completely\n");
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read);  // 0440, kept
    nv::TFileResourceReader reader;
    ASSERT_TRUE(reader.Open("CONFIG", {}, win::RT_RCDATA));
    ASSERT_TRUE(reader.SaveToFile(target.string()));
    EXPECT_EQ(ReadAll(target), ReadAll(NV_CONFIG_PATH));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(ProgramFolder())) {
        (void)entry;
        ++files;
    }
    // Only config.txt remains, because the temporary file was renamed over the target rather than
    // left beside it.
    EXPECT_EQ(files, 1u);
}

TEST_F(SysResource, FailuresReturnFalseAndWriteNothing) {
    nv::TFileResourceReader reader;
    EXPECT_FALSE(reader.SaveToFile((ProgramFolder() / "x").string()));  // nothing open
    EXPECT_FALSE(reader.Open("NO_SUCH_RESOURCE"));
    // CONFIG is found as RT_RCDATA but not under another type.
    EXPECT_FALSE(reader.Open("CONFIG", {}, win::RT_HTML));                     // wrong type
    EXPECT_FALSE(reader.Open("CONFIG", (ProgramFolder() / "missing.exe").string()));
    EXPECT_FALSE(reader.Open("CONFIG", "Q:\\nodrive\\Norvane.exe"));           // no drive Q:
    WriteAll(ProgramFolder() / "Norvane.exe", "not a program");
    // A file that exists but is not a module cannot be opened as one.
    EXPECT_FALSE(reader.Open("CONFIG", (ProgramFolder() / "Norvane.exe").string()));

    ASSERT_TRUE(reader.Open("CONFIG"));
    // Creating the temporary file fails in the missing folder, and SaveToFile does not create the
    // folder.
    EXPECT_FALSE(reader.SaveToFile((ProgramFolder() / "no-folder" / "config.txt").string()));
    EXPECT_FALSE(fs::exists(ProgramFolder() / "no-folder"));
    // A trailing slash leaves no file name.
    EXPECT_FALSE(reader.SaveToFile(ProgramFolder().string() + "/"));
}

TEST_F(SysResource, ModulesAreFoundAsTheLoaderFindsThem) {
    ASSERT_EQ(nv_resource_testlib_marker(), 42);  // the library is loaded
    struct Case {
        std::string module;
        const char* resource;
        win::ResourceId type;
    } cases[] = {
        {"", "CONFIG", win::RT_RCDATA},                                   // own executable
        {"LIBNV_RESOURCE_TESTLIB.SO", "LIBDATA", win::RT_RCDATA},         // loaded, by name
        {NV_TESTLIB_PATH, "#1", "TYPELIB"},                               // by host path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        nv::TFileResourceReader reader;
        EXPECT_TRUE(reader.Open(c.resource, c.module, c.type));
    }
}

TEST_F(SysResource, AccessDeniedIsRetriedForAWhile) {
    // Root passes every permission check, so the reader runs as nobody when we are root.
    fs::path dir = root_.path() / "locked";
    fs::create_directories(dir);
    // The folder is open to everyone, so only the file modes below decide access.
    fs::permissions(dir, fs::perms::all);
    fs::path module = dir / "Norvane_srv.exe";
    fs::copy_file(NV_TESTLIB_PATH, module);
    fs::permissions(module, fs::perms::none);
    fs::path never = dir / "never.exe";
    fs::copy_file(NV_TESTLIB_PATH, never);
    fs::permissions(never, fs::perms::none);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child that cannot switch to nobody exits with 10 rather than go on as root, which
        // would pass every permission check.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        nv::TFileResourceReader reader;
        if (!reader.Open("LIBDATA", module.string())) _exit(1);
        // never.exe stays unreadable, so Open keeps failing through the whole retry window and
        // then returns false.
        if (reader.Open("LIBDATA", never.string())) _exit(2);  // denied for good: false
        _exit(0);
    }
    // Access comes back while the reader is still retrying.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Read access comes back for module only; never.exe stays locked.
    fs::permissions(module, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not retried, 2: opened a denied file, 10: setuid";
}

TEST_F(SysResource, FileVersionOfFilesWithAndWithoutOne) {
    // The test executable carries a version resource with these fields.
    nv::TFileVersion self("/proc/self/exe");
    EXPECT_EQ(self.ProductName, "Norvane");
    EXPECT_EQ(self.FileDescription, "Norvane");
    EXPECT_EQ(self.CompanyName, "Norvane Software");
    EXPECT_EQ(self.OriginalFilename, "Norvane.exe");
    EXPECT_EQ(self.FileVersion, "1.0.0.62");
    EXPECT_EQ(self.Comments, "sys test");
    EXPECT_EQ(self.Major, 1);
    EXPECT_EQ(self.Build, 62);

    WriteAll(ProgramFolder() / "notes.txt", "plain text");
    // A program without a version resource, a text file, a missing file on drive C:, a path on the
    // unmapped drive Q: and an empty name all give no version.
    for (const std::string& file : {std::string("/bin/sh"), (ProgramFolder() / "notes.txt").string(),
                                    std::string("C:\\no\\such\\file.exe"), std::string("Q:\\x.exe"),
                                    std::string()}) {
        SCOPED_TRACE(file);
        nv::TFileVersion version;
        EXPECT_FALSE(version.Read(file));
        EXPECT_EQ(version.ProductName, "");
        EXPECT_EQ(version.FileVersion, "");
        EXPECT_EQ(version.VersionText(), "0.0.0.0");
    }
    // Reading again clears what an earlier read found.
    nv::TFileVersion reused("/proc/self/exe");
    EXPECT_FALSE(reused.Read("/bin/sh"));
    EXPECT_EQ(reused.ProductName, "");
}

}  // namespace
