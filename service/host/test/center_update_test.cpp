// DoUpdate on real files: the center inside a package whose signature verifies with the
// built-in key is put in place and started with "/update"; anything else in "Update\" (an
// unpacked or planted "Norvane.exe", an unsigned, changed or foreign package, an older
// program) leaves the installed center alone and starts nothing.
#include "service/host/center_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "common/defs/def_file.h"
#include "common/defs/safe_list.h"
#include "common/sign/built_in_key.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {

using nvtest::WaitFor;

namespace fs = std::filesystem;
// A drive path, not a host path: SetUp maps it through DrivePathToHost under the machine root, and
// DoUpdate receives this drive form.
constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";

// Reads the whole file as bytes. A missing file yields an empty string, so the marker checks keep
// polling before the new center has run.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so it is flushed and closed before the mode is set. The mode is set
// explicitly so that it does not depend on the umask.
void Write(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

class CenterUpdateTest : public ::testing::Test {
public:
    void SetUp() override {
        // Root is needed because the tests check root ownership of the installed center and change
        // the modes of the program folder.
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        ASSERT_TRUE(nv::sign::BuiltInKeyIsDevelopment())
            << "these tests sign packages with the build's development key; a build with NORVANE_RELEASE_PUBKEY cannot run them";
        win::InitMachineRoot();
        program_ = *win::DrivePathToHost(kProgramFolder);
        fs::create_directories(Update());
        // The program folder must not be writable by its group or by others, and the last refused
        // case shows that 0775 is turned down.
        fs::permissions(program_, fs::perms(0755));
        // Users write here: the center that downloads runs as the user.
        fs::permissions(Update(), fs::perms(01777));
        work_ = root_.path() / "work";
        fs::create_directories(work_);
        // The new center records how it was started.
        marker_ = root_.path() / "started.txt";
        // The script overwrites the marker with its arguments, so after a start with the single
        // argument /update the marker reads "/update" plus a newline.
        script_ = "#!/bin/sh\necho \"$@\" > " + marker_.string() + "\n";
    }
    fs::path Update() const { return program_ / "Update"; }
    fs::path Destination() const { return program_ / "Norvane.exe"; }
    // Runs the built nvpack tool with the given arguments and returns its exit code; the tests use
    // its make and sign subcommands.
    static int Nvpack(std::vector<std::string> args) {
        args.insert(args.begin(), (nvtest::BuildBinDir() / "nvpack").string());
        return nvtest::RunProcess(args).exitCode;
    }
    // A package of the files (name → bytes) in "Update\", signed with the development key
    // when sign is true.
    fs::path Package(const std::string& name, const std::map<std::string, std::string>& files, bool sign = true) {
        // The member files are written into work_ and packed from there, so building a package
        // leaves no unpacked copy in "Update\".
        std::vector<std::string> args = {"make", (Update() / name).string()};
        for (const auto& [file, bytes] : files) {
            Write(work_ / file, bytes, fs::perms(0755));
            args.push_back((work_ / file).string());
        }
        EXPECT_EQ(Nvpack(args), 0);
        // Signing leaves "<package>.sig" beside the package; the applied test checks that this
        // file is removed.
        if (sign) {
            EXPECT_EQ(Nvpack({"sign", (Update() / name).string()}), 0);
        }
        return Update() / name;
    }

    nvtest::TempRoot root_;
    fs::path program_;
    fs::path work_;
    fs::path marker_;
    std::string script_;
};

TEST_F(CenterUpdateTest, NothingToDoWithoutAnUpdate) {
    EXPECT_EQ(nv::DoUpdate(kProgramFolder), nv::UpdateResult::NoUpdate);
    EXPECT_FALSE(fs::exists(Destination()));
}

TEST_F(CenterUpdateTest, AppliesTheCenterOfASignedPackageNotTheUnpackedCopy) {
    Write(Destination(), "old center");
    fs::path package = Package("APP-1.0.0.84.cab", {{"Norvane.exe", script_}});
    // What the center unpacked lies beside it; a user may have changed it since.
    Write(Update() / "Norvane.exe", "#!/bin/sh\necho changed > " + marker_.string() + "\n", fs::perms(0777));
    // If DoUpdate took the loose copy, the marker would read "changed" instead of "/update".
    ASSERT_EQ(nv::DoUpdate(kProgramFolder), nv::UpdateResult::Applied);
    EXPECT_EQ(ReadText(Destination()), script_);
    struct stat st {};
    ASSERT_EQ(stat(Destination().c_str(), &st), 0);
    // The installed center must be mode 0755 and owned by uid 0, not the 0777 of the loose copy.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    // The center starts in its own process, so the marker is polled rather than read once.
    ASSERT_TRUE(WaitFor([&] { return ReadText(marker_) == "/update\n"; })) << ReadText(marker_);
    // Applied once: nothing is left to apply at the next start.
    EXPECT_FALSE(fs::exists(Update() / "Norvane.exe"));
    EXPECT_FALSE(fs::exists(package));
    EXPECT_FALSE(fs::exists(package.string() + ".sig"));
    EXPECT_EQ(nv::DoUpdate(kProgramFolder), nv::UpdateResult::NoUpdate);
}

TEST_F(CenterUpdateTest, ABadPackageBesideAGoodOneIsPassedOver) {
    Write(Destination(), "old center");
    // Three packages: an unsigned center given a made-up 64-byte signature, a signed package of
    // definitions only, and a signed center. Only the last one may be applied.
    fs::path bad = Package("A.cab", {{"Norvane.exe", "#!/bin/sh\necho bad > " + marker_.string() + "\n"}}, false);
    Write(bad.string() + ".sig", std::string(64, 'x'));
    Package("B.cab", {{"BIN_NVDATA.HCF", "definitions"}});
    Package("C.cab", {{"Norvane.exe", script_}});
    ASSERT_EQ(nv::DoUpdate(kProgramFolder), nv::UpdateResult::Applied);
    EXPECT_EQ(ReadText(Destination()), script_);
    ASSERT_TRUE(WaitFor([&] { return ReadText(marker_) == "/update\n"; })) << ReadText(marker_);
    EXPECT_TRUE(fs::exists(bad)) << "only the applied package is removed";
}

// Each way "Update\" can hold something that is not a signed, new enough center of ours:
// refused, the old center stays, nothing starts.
TEST_F(CenterUpdateTest, RefusesAllButASignedNewEnoughCenter) {
    // Each case arranges "Update\" and the program folder in one way. The loop rebuilds both
    // before every case, so no case sees another's files.
    struct Case {
        const char* what;
        std::function<void(CenterUpdateTest&)> arrange;
    };
    const std::vector<Case> cases = {
        {"a bare Norvane.exe, even root's own",
         [](CenterUpdateTest& t) { Write(t.Update() / "Norvane.exe", t.script_, fs::perms(0755)); }},
        {"a package without signature",
         [](CenterUpdateTest& t) { t.Package("APP.cab", {{"Norvane.exe", t.script_}}, false); }},
        {"a package changed after signing",
         [](CenterUpdateTest& t) {
             fs::path p = t.Package("APP.cab", {{"Norvane.exe", t.script_}});
             // Appending after signing changes bytes that the signature covers.
             std::ofstream(p, std::ios::app) << "tail";
         }},
        {"a package signed with another key",
         [](CenterUpdateTest& t) {
             fs::path p = t.Package("APP.cab", {{"Norvane.exe", t.script_}}, false);
             Write(t.work_ / "other.pem", nv::sign::SigningKey::Generate().PrivatePem());
             // A freshly generated key gives a well-formed signature that does not verify with the
             // built-in key.
             ASSERT_EQ(Nvpack({"sign", p.string(), "--key", (t.work_ / "other.pem").string()}), 0);
         }},
        {"the signature of another package",
         [](CenterUpdateTest& t) {
             fs::path p = t.Package("APP.cab", {{"Norvane.exe", t.script_}}, false);
             fs::path defs = t.Package("DEFS.cab", {{"BIN_NVDATA.HCF", "definitions"}});
             // The copied signature is valid, but for the definitions package.
             fs::copy_file(defs.string() + ".sig", p.string() + ".sig");
         }},
        {"a signature cut short",
         [](CenterUpdateTest& t) {
             fs::path p = t.Package("APP.cab", {{"Norvane.exe", t.script_}});
             // The signature file is truncated to 32 bytes.
             fs::resize_file(p.string() + ".sig", 32);
         }},
        {"a signed package that is no cabinet",
         [](CenterUpdateTest& t) {
             // The signed bytes are the shell script itself, not a cabinet.
             Write(t.Update() / "APP.cab", t.script_);
             ASSERT_EQ(Nvpack({"sign", (t.Update() / "APP.cab").string()}), 0);
         }},
        {"a signed package without a center", [](CenterUpdateTest& t) { t.Package("DEFS.cab", {{"BIN_NVDATA.HCF", "d"}}); }},
        {"a link to a signed package",
         [](CenterUpdateTest& t) {
             fs::path p = t.Package("APP.cab", {{"Norvane.exe", t.script_}});
             fs::rename(p, t.work_ / "APP.cab");
             // The package moves to work_ and a symbolic link takes its place, so following the
             // link still reaches a validly signed package.
             fs::create_symlink(t.work_ / "APP.cab", p);
         }},
        {"an older center than the installed one",
         [](CenterUpdateTest& t) {
             // The installed center carries version 1.0.0.50; the script carries none.
             fs::copy_file(nvtest::BuildBinDir() / "Norvane_srv.exe", t.Destination(),
                           fs::copy_options::overwrite_existing);
             t.Package("APP.cab", {{"Norvane.exe", t.script_}});
         }},
        {"a program folder writable by its group",
         [](CenterUpdateTest& t) {
             t.Package("APP.cab", {{"Norvane.exe", t.script_}});
             // The folder mode is loosened after the package is made, so it is the only thing that
             // differs from an update that would apply.
             fs::permissions(t.program_, fs::perms(0775));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset each time because the last case loosens the folder.
        fs::permissions(program_, fs::perms(0755));
        fs::remove_all(Update());
        fs::create_directory(Update());
        fs::permissions(Update(), fs::perms(01777));
        Write(Destination(), "old center", fs::perms(0755));
        c.arrange(*this);
        // Captured after arrange, because the older-center case replaces the installed file.
        std::string before = ReadText(Destination());
        EXPECT_EQ(nv::DoUpdate(kProgramFolder), nv::UpdateResult::Refused);
        EXPECT_EQ(ReadText(Destination()), before);
        EXPECT_FALSE(fs::is_empty(Update())) << "a refused update stays for a later try";
    }
    // Checked once after all cases: no refused case may have started anything.
    EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace

// Definitions a center could not install itself: only a signed package of newer definitions
// that load is put in place; it and its signature then leave "Update\".
TEST_F(CenterUpdateTest, InstallsWaitingSignedDefinitionsOnlyWhenNewer) {
    const fs::path installed = program_ / "BIN_NVDATA.HCF";
    // The installed definitions start at version 1.0.0.005.
    nv::WriteFileAtomically(installed.string(), nv::EncodeDefFile("1.0.0.005", {{1, 2}}, true));
    auto installedVersion = [&] {
        nv::TSafeList list;
        // The version is read by loading the file back; "none" marks a file that does not load.
        return list.LoadFromFile(installed.string(), false) ? list.Version() : std::string("none");
    };
    // Refused: unsigned, older, equal, not definitions; an application package is passed over.
    Package("A-unsigned.cab", {{"BIN_NVDATA.HCF", nv::EncodeDefFile("1.0.0.009", {{1, 2}}, true)}}, false);
    Package("B-older.cab", {{"BIN_NVDATA.HCF", nv::EncodeDefFile("1.0.0.004", {{1, 2}}, true)}});
    Package("C-equal.cab", {{"BIN_NVDATA.HCF", nv::EncodeDefFile("1.0.0.5", {{1, 2}}, true)}});
    Package("D-garbage.cab", {{"BIN_NVDATA.HCF", "not definitions"}});
    Package("E-app.cab", {{"Norvane.exe", script_}});
    // None of the five is installed, and all of them stay in "Update\".
    EXPECT_FALSE(nv::InstallWaitingDefinitions(kProgramFolder));
    EXPECT_EQ(installedVersion(), "1.0.0.005");
    for (const char* name : {"A-unsigned.cab", "B-older.cab", "C-equal.cab", "D-garbage.cab", "E-app.cab"})
        EXPECT_TRUE(fs::exists(Update() / name)) << name;

    // One step newer and with an extra entry, this is the only package that may be installed.
    const fs::path good = Package("F-newer.cab", {{"BIN_NVDATA.HCF", nv::EncodeDefFile("1.0.0.006", {{1, 2}, {3, 4}}, true)}});
    EXPECT_TRUE(nv::InstallWaitingDefinitions(kProgramFolder));
    EXPECT_EQ(installedVersion(), "1.0.0.006");
    // The replaced definitions file must end up mode 0644.
    EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_FALSE(fs::exists(good));
    EXPECT_FALSE(fs::exists(good.string() + ".sig"));
    EXPECT_FALSE(fs::exists(marker_)) << "nothing is started for definitions";
}
