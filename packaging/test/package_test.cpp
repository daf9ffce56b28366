// The Debian package as scripts/package.sh makes it from this build tree: the files it
// holds and their modes, its control fields and maintainer scripts, and those scripts
// installing the product into a fresh machine root and taking it out again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/sign/built_in_key.h"
#include "packaging/test/package_files.h"
#include "platform/resource/version_info.h"
#include "testing/file_text.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {
namespace fs = std::filesystem;

const fs::path kSourceDir = NV_SOURCE_DIR;
const fs::path kBuildDir = NV_BUILD_DIR;
// Where the package puts the programs on a real machine.
const std::string kPackageDir = NV_PACKAGE_DIR;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The standard output of a command that must succeed.
std::string Output(const std::vector<std::string>& argv) {
    nvtest::ProcessResult result = nvtest::RunProcess(argv);
    std::string line;
    for (const auto& arg : argv) line += arg + " ";
    EXPECT_EQ(0, result.exitCode) << line << "\n" << result.out << result.err;
    return result.out;
}

// The package of this build tree, made by scripts/package.sh once for all the test's cases
// (under a lock, again whenever a packaged file or the packaging is newer), and unpacked
// into a folder of each case's own.
fs::path PackageOfThisBuild() {
    const fs::path dir = kBuildDir / "packaging/test/deb";
    fs::create_directories(dir);
    nvpkgtest::FileLock lock(dir / "lock");
    const fs::path made = dir / "made.txt";
    std::vector<fs::path> inputs = {kSourceDir / "scripts/package.sh", kBuildDir / "CPackConfig.cmake",
                                    kBuildDir / "data/BIN_NVDATA.HCF"};
    for (const char* name : {"Norvane.exe", "Norvane_srv.exe", "Norvane_Tray.exe", "nv_fltmgr_host",
                             "libnv_fltmgr_kernel.so", "nvadm"}) {
        inputs.push_back(kBuildDir / "bin" / name);
    }
    for (const char* name : {"postinst", "prerm", "postrm"}) inputs.push_back(kBuildDir / "packaging/debian" / name);
    const fs::path deb = Trimmed(nvtest::ReadFileText(made));
    if (!deb.empty() && fs::is_regular_file(deb) && !nvpkgtest::AnyNewerThan(inputs, made)) return deb;
    nvtest::ProcessResult run = nvtest::RunProcess(
        {"/bin/bash", (kSourceDir / "scripts/package.sh").string(), kBuildDir.string(), dir.string()});
    EXPECT_EQ(0, run.exitCode) << "scripts/package.sh failed:\n" << run.err;
    if (run.exitCode != 0) return {};
    nvtest::WriteFileText(made, run.out);
    return Trimmed(run.out);
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        deb_ = PackageOfThisBuild();
        ASSERT_TRUE(fs::is_regular_file(deb_)) << "scripts/package.sh made no package: " << deb_;
        tree_ = out_.path() / "tree";
        control_ = out_.path() / "control";
        Output({"/usr/bin/dpkg-deb", "-x", deb_.string(), tree_.string()});
        Output({"/usr/bin/dpkg-deb", "-e", deb_.string(), control_.string()});
    }

    fs::path Packaged(const std::string& name) const { return tree_ / kPackageDir.substr(1) / name; }
    std::string Field(const std::string& name) const {
        return Trimmed(Output({"/usr/bin/dpkg-deb", "-f", deb_.string(), name}));
    }

    nvtest::TempDir out_{"nvpkg"};
    fs::path deb_, tree_, control_;
};

// Every entry of the package, with its mode: the programs in one private folder and nvadm on
// the PATH, nothing else (no build paths, no test programs, no keys).
TEST_F(PackageTest, HoldsExactlyTheProductRootOwnedAndWritableByRootAlone) {
    const std::string dir = "." + kPackageDir + "/";
    const std::map<std::string, std::string> expected = {
        {"./usr/", "drwxr-xr-x"},
        {"./usr/bin/", "drwxr-xr-x"},
        {"./usr/bin/nvadm", "lrwxrwxrwx"},
        {"./usr/lib/", "drwxr-xr-x"},
        {dir, "drwxr-xr-x"},
        {dir + "Norvane.exe", "-rwxr-xr-x"},
        {dir + "Norvane_srv.exe", "-rwxr-xr-x"},
        {dir + "Norvane_Tray.exe", "-rwxr-xr-x"},
        {dir + "BIN_NVDATA.HCF", "-rw-r--r--"},
        {dir + "nv_fltmgr_host", "-rwxr-xr-x"},
        {dir + "libnv_fltmgr_kernel.so", "-rw-r--r--"},
        {dir + "nvadm", "-rwxr-xr-x"},
    };
    auto entries = nvpkgtest::ParseListing(Output({"/usr/bin/dpkg-deb", "-c", deb_.string()}));
    std::map<std::string, std::string> modes;
    for (const auto& [path, entry] : entries) {
        modes[path] = entry.mode;
        EXPECT_EQ("root/root", entry.owner) << path;
        if (entry.mode[0] != 'l') {
            EXPECT_NE('w', entry.mode[5]) << path << " is writable by its group";
            EXPECT_NE('w', entry.mode[8]) << path << " is writable by others";
        }
    }
    EXPECT_EQ(expected, modes);
    EXPECT_EQ("../lib/norvane/nvadm", entries["./usr/bin/nvadm"].target);
}

// The packaged programs carry no path of this build: the filter manager's host finds its
// library beside itself, and nothing else loads from a folder of ours.
TEST_F(PackageTest, ProgramsLinkNothingFromTheBuildTree) {
    for (const char* name : {"Norvane.exe", "Norvane_srv.exe", "Norvane_Tray.exe", "nv_fltmgr_host",
                             "libnv_fltmgr_kernel.so", "nvadm"}) {
        std::string dynamic = Output({"/usr/bin/readelf", "-d", Packaged(name).string()});
        EXPECT_EQ(std::string::npos, dynamic.find(kBuildDir.string())) << name << ":\n" << dynamic;
        EXPECT_EQ(std::string::npos, dynamic.find(kSourceDir.string())) << name << ":\n" << dynamic;
    }
    EXPECT_NE(std::string::npos, Output({"/usr/bin/readelf", "-d", Packaged("nv_fltmgr_host").string()}).find("[$ORIGIN]"));
    // The host finds every library from the unpacked tree alone.
    const std::string libraries = Output({"/usr/bin/ldd", Packaged("nv_fltmgr_host").string()});
    EXPECT_EQ(std::string::npos, libraries.find("not found")) << libraries;
    EXPECT_NE(std::string::npos, libraries.find(Packaged("libnv_fltmgr_kernel.so").string())) << libraries;
}

// Not the development private key, nor any other key file: what the build signs with never
// leaves the build machine.
TEST_F(PackageTest, CarriesNoPrivateSigningKey) {
    for (auto it = fs::recursive_directory_iterator(tree_); it != fs::recursive_directory_iterator(); ++it) {
        for (const char* suspect : {"private", ".pem", ".key"}) {
            EXPECT_EQ(std::string::npos, it->path().filename().string().find(suspect)) << it->path();
        }
    }
    const std::string keyFile = nv::sign::DevelopmentPrivateKeyFile();
    if (keyFile.empty()) return;  // a release build holds no private key at all
    const std::string pem = nvtest::ReadFileText(keyFile);
    ASSERT_FALSE(pem.empty()) << "cannot read the build's development key " << keyFile;
    std::string der = Output({"/usr/bin/openssl", "pkey", "-in", keyFile, "-outform", "DER"});
    ASSERT_GE(der.size(), 32u);
    const std::string seed = der.substr(der.size() - 32);  // the raw private half
    const std::string body = pem.substr(pem.find('\n') + 1, 40);
    for (auto it = fs::recursive_directory_iterator(tree_); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        const std::string bytes = nvtest::ReadFileText(it->path());
        EXPECT_EQ(std::string::npos, bytes.find(seed)) << it->path() << " holds the private key";
        EXPECT_EQ(std::string::npos, bytes.find(body)) << it->path() << " holds the private key's PEM text";
    }
}

// The control fields: the product's name and version (the center's own), the libraries the
// programs link as found by dpkg-shlibdeps, and what the filter and elevation need.
TEST_F(PackageTest, ControlFieldsNameTheProductAndWhatItNeeds) {
    win::VersionInfo center;
    std::string error;
    ASSERT_TRUE(win::ReadFileVersionInfo(Packaged("Norvane.exe"), center, error)) << error;
    EXPECT_EQ("norvane", Field("Package"));
    EXPECT_EQ(win::VersionNumberText(center.fileVersion), Field("Version"));
    EXPECT_EQ(Trimmed(Output({"/usr/bin/dpkg", "--print-architecture"})), Field("Architecture"));
    EXPECT_FALSE(Field("Maintainer").empty());
    EXPECT_FALSE(Field("Description").empty());
    const std::string depends = Field("Depends");
    for (const char* needed : {"fuse3", "libfuse3-3", "libqt6widgets6", "libsqlite3-0", "libc6"}) {
        EXPECT_NE(std::string::npos, depends.find(needed)) << needed << " missing from: " << depends;
    }
    EXPECT_NE(std::string::npos, Field("Recommends").find("pkexec"));
}

// The maintainer scripts: executable shell scripts that parse, work on the real machine's
// paths by default, and know nothing of this build.
TEST_F(PackageTest, MaintainerScriptsAreSoundShellForTheInstalledPaths) {
    for (const char* name : {"postinst", "prerm", "postrm"}) {
        const fs::path script = control_ / name;
        ASSERT_TRUE(fs::is_regular_file(script)) << name << " is missing";
        struct stat st {};
        ASSERT_EQ(0, stat(script.c_str(), &st));
        EXPECT_EQ(0755u, st.st_mode & 07777) << name;
        const std::string text = nvtest::ReadFileText(script);
        EXPECT_EQ(0u, text.rfind("#!/bin/sh\n", 0)) << name;
        EXPECT_EQ(0, nvtest::RunProcess({"/bin/sh", "-n", script.string()}).exitCode) << name << " does not parse";
        EXPECT_NE(std::string::npos, text.find("/var/lib/norvane")) << name;
        EXPECT_EQ(std::string::npos, text.find(kBuildDir.string())) << name;
        EXPECT_EQ(std::string::npos, text.find(kSourceDir.string())) << name;
    }
    for (const char* name : {"postinst", "prerm"}) {
        EXPECT_NE(std::string::npos, nvtest::ReadFileText(control_ / name).find(kPackageDir)) << name;
    }
    EXPECT_NE(std::string::npos, nvtest::ReadFileText(control_ / "postinst").find("Norvane.exe\" install"));
    EXPECT_NE(std::string::npos, nvtest::ReadFileText(control_ / "prerm").find("Norvane.exe\" uninstall"));
}

// The maintainer scripts run as dpkg runs them, on a scratch machine root and with the
// programs from the unpacked package.
class PackageScriptsTest : public PackageTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << "the maintainer scripts install a service and must run as root "
                                         "(CI runs the tests as root)";
        PackageTest::SetUp();
        setenv("NORVANE_PACKAGE_DIR", Packaged("").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        // Whatever a failed removal left running in the root ends with the test.
        if (fs::exists(root_.path() / "registry")) {
            Nvadm({"sc", "stop", "NV_Service"});
            Nvadm({"flt", "unload", "nv_prot"});
        }
        unsetenv("NORVANE_PACKAGE_DIR");
    }

    int Script(const char* name, const char* action) {
        nvtest::ProcessResult run = nvtest::RunProcess({"/bin/sh", (control_ / name).string(), action});
        EXPECT_EQ(0, run.exitCode) << name << " " << action << ":\n" << run.out << run.err;
        return run.exitCode;
    }
    // The build's nvadm looks at the root: the package's goes with the package.
    nvtest::ProcessResult Nvadm(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {(nvtest::BuildBinDir() / "nvadm").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return nvtest::RunProcess(argv);
    }
    fs::path Host(const std::string& winPath) { return Trimmed(Nvadm({"path", "host", winPath}).out); }

    // Regular, root's, and writable by root alone.
    static void ExpectRootsAlone(const fs::path& file) {
        struct stat st {};
        ASSERT_EQ(0, lstat(file.c_str(), &st)) << file << " is missing";
        EXPECT_EQ(0u, st.st_uid) << file;
        EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH)) << file;
    }

    // The product runs in the root as "install" leaves it.
    void ExpectInstalled() {
        const fs::path pf = Host("C:\\Program Files\\Norvane");
        EXPECT_EQ(nvtest::ReadFileText(Packaged("Norvane.exe")), nvtest::ReadFileText(pf / "Norvane.exe"));
        ExpectRootsAlone(pf);
        for (const char* name : {"Norvane.exe", "Norvane_srv.exe", "Norvane_Tray.exe", "BIN_NVDATA.HCF"}) {
            ExpectRootsAlone(pf / name);
        }
        EXPECT_TRUE(nvtest::WaitFor([&] { return Trimmed(Nvadm({"sc", "query", "NV_Service"}).out) == "RUNNING"; }))
            << "the service does not run after the package's installation";
        EXPECT_EQ("ProtectionMode\tREG_SZ\t2\n",
                  Nvadm({"reg", "query", "HKLM\\Software\\Norvane", "ProtectionMode"}).out);
        EXPECT_TRUE(nvtest::WaitFor([&] { return Nvadm({"flt", "volumes"}).out.rfind("C:", 0) == 0; }))
            << "the filter is not on drive C:";
        // The boot unit, the login entry and the polkit action, below the scratch root's etc/.
        EXPECT_GE(nvpkgtest::FilesMentioning(root_.path() / "etc", "norvane").size(), 3u)
            << "the boot and login entries are missing";
    }

    // Nothing of the product is left in the root: no service, key, file, mount, process or
    // boot and login entry.
    void ExpectNothingLeft() {
        EXPECT_NE(0, Nvadm({"sc", "query", "NV_Service"}).exitCode) << "the service is still registered";
        EXPECT_NE(0, Nvadm({"reg", "query", "HKLM\\Software\\Norvane"}).exitCode) << "the settings key is left";
        EXPECT_NE(0, Nvadm({"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Norvane"})
                         .exitCode)
            << "the Run entry is left";
        EXPECT_FALSE(fs::exists(Host("C:\\Program Files\\Norvane"))) << "the program folder is left";
        EXPECT_FALSE(fs::exists(Host("C:\\Windows\\System32\\drivers\\nv_prot.sys"))) << "the driver is left";
        EXPECT_TRUE(nvtest::WaitFor([&] { return !nvpkgtest::MountedBelow(root_.path()); }))
            << "a mount is left below the root";
        EXPECT_TRUE(nvtest::WaitFor([&] { return nvpkgtest::ProcessesOfRoot(root_.path()).empty(); }))
            << "a program of the root still runs";
        if (fs::exists(root_.path() / "etc")) {
            EXPECT_EQ(std::vector<fs::path>{}, nvpkgtest::FilesMentioning(root_.path() / "etc", "norvane"));
        }
    }

    nvtest::TempRoot root_;
};

// A root that is not there yet: postinst makes it and installs the product; prerm and postrm
// take the product out; purge removes the root the package made.
TEST_F(PackageScriptsTest, InstallIntoAFreshRootAndRemoveAndPurgeLeaveNothing) {
    fs::remove(root_.path());
    ASSERT_EQ(0, Script("postinst", "configure"));
    ASSERT_TRUE(fs::exists(root_.path() / "dosdevices/c:")) << "postinst made no machine root";
    ExpectInstalled();

    ASSERT_EQ(0, Script("prerm", "remove"));
    fs::remove_all(tree_);  // dpkg removes the package's files between the two
    ASSERT_EQ(0, Script("postrm", "remove"));
    ExpectNothingLeft();
    EXPECT_TRUE(fs::exists(root_.path() / "registry")) << "a removal without purge keeps the root";

    ASSERT_EQ(0, Script("postrm", "purge"));
    EXPECT_FALSE(fs::exists(root_.path())) << "purge leaves the root the package made";
}

// An existing root (a Wine prefix, say) gets the product and loses it again, but a purge
// leaves the root itself, with what was there before.
TEST_F(PackageScriptsTest, PurgeKeepsARootThePackageDidNotMake) {
    ASSERT_EQ(0, Nvadm({"init"}).exitCode);
    const fs::path mine = root_.path() / "drive_c/users-file.txt";
    ASSERT_TRUE(nvtest::WriteFileText(mine, "kept\n"));
    ASSERT_EQ(0, Script("postinst", "configure"));
    ExpectInstalled();

    ASSERT_EQ(0, Script("prerm", "remove"));
    fs::remove_all(tree_);
    ASSERT_EQ(0, Script("postrm", "remove"));
    ExpectNothingLeft();
    ASSERT_EQ(0, Script("postrm", "purge"));
    EXPECT_EQ("kept\n", nvtest::ReadFileText(mine));
    EXPECT_TRUE(fs::exists(root_.path() / "registry"));
}

// An upgrade: the old package's prerm stops the service, the new postinst installs over the
// installation; the product runs again and the user's settings stay.
TEST_F(PackageScriptsTest, UpgradeInstallsOverTheInstallationAndKeepsTheSettings) {
    ASSERT_EQ(0, Script("postinst", "configure"));
    ExpectInstalled();
    ASSERT_EQ(0, Nvadm({"reg", "add", "HKLM\\Software\\Norvane", "ProtectionMode", "REG_SZ", "3"}).exitCode);

    ASSERT_EQ(0, Script("prerm", "upgrade"));
    EXPECT_TRUE(nvtest::WaitFor([&] { return Trimmed(Nvadm({"sc", "query", "NV_Service"}).out) == "STOPPED"; }))
        << "the service still runs when the new programs come";
    ASSERT_EQ(0, Script("postinst", "configure"));
    EXPECT_TRUE(nvtest::WaitFor([&] { return Trimmed(Nvadm({"sc", "query", "NV_Service"}).out) == "RUNNING"; }));
    EXPECT_EQ("ProtectionMode\tREG_SZ\t3\n", Nvadm({"reg", "query", "HKLM\\Software\\Norvane", "ProtectionMode"}).out);

    ASSERT_EQ(0, Script("prerm", "remove"));
    ExpectNothingLeft();
}

}  // namespace
