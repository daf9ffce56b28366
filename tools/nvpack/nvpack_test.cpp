// nvpack as a real program on real files: the cabinet it makes holds the files, a signed
// package verifies with the built-in key, and every changed, cut or foreign signature fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/archive/archive.h"
#include "common/sign/built_in_key.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using nvtest::RunProcess;

// Reads the whole file as raw bytes, NULs included.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates, so writing over an existing file replaces all of it.
void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class NvpackTest : public ::testing::Test {
public:
    // The two folders let two files with the same name exist, for the repeated-name case.
    void SetUp() override {
        // An ASSERT in SetUp skips the test body when the build has no development key, since sign
        // without --key needs one.
        ASSERT_TRUE(nv::sign::BuiltInKeyIsDevelopment())
            << "nvpack's tests sign with the build's development key; a build with NORVANE_RELEASE_PUBKEY cannot run them";
        dir_ = root_.path() / "pkg";
        fs::create_directories(dir_ / "a");
        fs::create_directories(dir_ / "b");
    }
    nvtest::ProcessResult Nvpack(std::vector<std::string> args) {
        args.insert(args.begin(), (nvtest::BuildBinDir() / "nvpack").string());
        return RunProcess(args);
    }
    // A package signed with the development key.
    fs::path SignedPackage() {
        // Remakes and re-signs from scratch on each call. EXPECT is used rather than ASSERT
        // because gtest's ASSERT works only in functions returning void.
        Write(dir_ / "a" / "Norvane.exe", program_);
        fs::path cab = dir_ / "APP-1.0.0.84.cab";
        EXPECT_EQ(Nvpack({"make", cab.string(), (dir_ / "a" / "Norvane.exe").string()}).exitCode, 0);
        // No --key is given, so nvpack signs with the development key and writes cab.sig beside
        // the cabinet.
        EXPECT_EQ(Nvpack({"sign", cab.string()}).exitCode, 0);
        return cab;
    }

    nvtest::TempRoot root_;
    fs::path dir_;
    const std::string program_ = "#!/bin/sh\necho new center\n" + std::string(70000, '#');
};

TEST_F(NvpackTest, MakeWritesACabinetOfTheFilesUnderTheirNames) {
    Write(dir_ / "a" / "Norvane.exe", program_);
    // The explicit length keeps the NUL and the bytes after it, which a plain literal would cut
    // off.
    Write(dir_ / "b" / "BIN_NVDATA.HCF", std::string("defs\0\1\2", 7));
    fs::path cab = dir_ / "out.cab";
    auto made = Nvpack({"make", cab.string(), (dir_ / "a" / "Norvane.exe").string(), (dir_ / "b" / "BIN_NVDATA.HCF").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // A cabinet file starts with the MSCF signature.
    EXPECT_EQ(ReadBytes(cab).substr(0, 4), "MSCF");

    nv::TArchive archive(cab.string());
    // Files are stored under their bare names, in the order given, without the a/ and b/ folders.
    EXPECT_EQ(archive.FileList(), (std::vector<std::string>{"Norvane.exe", "BIN_NVDATA.HCF"})) << archive.LastError();
    nv::TMemoryStream program, defs;
    ASSERT_TRUE(archive.DecompressFileToStream("Norvane.exe", program)) << archive.LastError();
    ASSERT_TRUE(archive.DecompressFileToStream("BIN_NVDATA.HCF", defs)) << archive.LastError();
    EXPECT_EQ(program.ToString(), program_);
    EXPECT_EQ(defs.ToString(), std::string("defs\0\1\2", 7));
}

TEST_F(NvpackTest, MakeFailsWholeOnAMissingFileOrARepeatedName) {
    Write(dir_ / "a" / "Norvane.exe", program_);
    Write(dir_ / "b" / "Norvane.exe", "other");
    fs::path cab = dir_ / "out.cab";
    // The missing path is no regular file, so Make throws, and its message names the file.
    auto missing = Nvpack({"make", cab.string(), (dir_ / "a" / "Norvane.exe").string(), (dir_ / "nothing").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("nothing"), std::string::npos) << missing.err;
    // Both files would be stored as Norvane.exe, and the whole make fails with status 1.
    auto repeated = Nvpack({"make", cab.string(), (dir_ / "a" / "Norvane.exe").string(), (dir_ / "b" / "Norvane.exe").string()});
    EXPECT_EQ(repeated.exitCode, 1) << repeated.err;
    // Make removes its .new file on failure and renames only after a complete flush, so no cabinet
    // is left behind.
    EXPECT_FALSE(fs::exists(cab));
    EXPECT_FALSE(fs::exists(cab.string() + ".new"));
    // Giving only OUT makes fewer than three arguments, so no command matches and status 2
    // follows.
    EXPECT_EQ(Nvpack({"make", cab.string()}).exitCode, 2) << "a cabinet of nothing is a usage error";
}

TEST_F(NvpackTest, ASignedPackageVerifies) {
    fs::path cab = SignedPackage();
    EXPECT_EQ(fs::file_size(cab.string() + ".sig"), nv::sign::kSignatureSize);
    // verify reads FILE.sig itself. Status 0 means the built-in key accepts it.
    auto verified = Nvpack({"verify", cab.string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    // Signing again gives a signature that verifies as well (Ed25519 is deterministic).
    std::string first = ReadBytes(cab.string() + ".sig");
    ASSERT_EQ(Nvpack({"sign", cab.string()}).exitCode, 0);
    EXPECT_EQ(ReadBytes(cab.string() + ".sig"), first);
}

TEST_F(NvpackTest, VerifyFailsForEachBadSignature) {
    struct Case {
        const char* what;
        std::function<void(NvpackTest&, const fs::path&)> arrange;
        const char* reason;
    };
    // Each case damages a freshly signed package in one way and names the reason verify must give.
    const std::vector<Case> cases = {
        {"package changed", [](NvpackTest&, const fs::path& cab) { std::ofstream(cab, std::ios::app) << "x"; },
         "not made over these bytes"},
        {"signature cut short", [](NvpackTest&, const fs::path& cab) { fs::resize_file(cab.string() + ".sig", 63); },
         "signature is 63 bytes"},
        {"empty signature", [](NvpackTest&, const fs::path& cab) { Write(cab.string() + ".sig", ""); },
         "signature is 0 bytes"},
        {"no signature", [](NvpackTest&, const fs::path& cab) { fs::remove(cab.string() + ".sig"); }, "no signature"},
        {"signed with another key",
         [](NvpackTest& t, const fs::path& cab) {
             // A freshly generated key, so the signature is well formed but made with a key other
             // than the built-in one.
             Write(t.dir_ / "other.pem", nv::sign::SigningKey::Generate().PrivatePem());
             ASSERT_EQ(t.Nvpack({"sign", cab.string(), "--key", (t.dir_ / "other.pem").string()}).exitCode, 0);
         },
         "not made over these bytes"},
        {"signature of another package",
         [](NvpackTest& t, const fs::path& cab) {
             // A real signature over other bytes is copied over this package's .sig.
             Write(t.dir_ / "other.cab", "MSCF other");
             ASSERT_EQ(t.Nvpack({"sign", (t.dir_ / "other.cab").string()}).exitCode, 0);
             fs::copy_file(t.dir_ / "other.cab.sig", cab.string() + ".sig", fs::copy_options::overwrite_existing);
         },
         "not made over these bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new package each round, so one case's damage never carries into the next.
        fs::path cab = SignedPackage();
        c.arrange(*this, cab);
        auto verified = Nvpack({"verify", cab.string()});
        // Fail returns 1, the bad-signature status.
        EXPECT_EQ(verified.exitCode, 1);
        EXPECT_NE(verified.err.find(c.reason), std::string::npos) << verified.err;
    }
}

TEST_F(NvpackTest, SignRefusesAKeyThatIsNoEd25519PrivateKey) {
    Write(dir_ / "p.cab", "MSCF");
    Write(dir_ / "public.pem", nv::sign::SigningKey::Generate().PublicPem());
    Write(dir_ / "junk.pem", "not a key");
    // A public key, a non-PEM file and a missing file are each rejected while the key is read,
    // before FILE is read.
    for (const char* key : {"public.pem", "junk.pem", "absent.pem"}) {
        SCOPED_TRACE(key);
        auto signedWith = Nvpack({"sign", (dir_ / "p.cab").string(), "--key", (dir_ / key).string()});
        EXPECT_EQ(signedWith.exitCode, 1);
        // Both of Sign's key failure messages start with "key ".
        EXPECT_NE(signedWith.err.find("key"), std::string::npos) << signedWith.err;
        // The key fails before any write, so no .sig appears.
        EXPECT_FALSE(fs::exists(dir_ / "p.cab.sig"));
    }
    // --kee matches no rule for four arguments, so main prints usage with status 2.
    EXPECT_EQ(Nvpack({"sign", (dir_ / "p.cab").string(), "--kee", "x"}).exitCode, 2);
    EXPECT_EQ(Nvpack({"verify"}).exitCode, 2);
}

}  // namespace
