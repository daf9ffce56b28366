// The built-in key and the signed-file read on real files: a package verifies only with
// its own signature beside it, read once from a plain file.
#include "common/sign/built_in_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "common/sign/file_bytes.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

// The temporary stream creates or truncates the file and is closed at the end of the statement, so
// the bytes are on disk before the next line runs.
void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Throws on failure, so a test stops at once instead of signing with no key.
nv::sign::SigningKey DevelopmentKey() {
    std::string why;
    auto pem = nv::sign::ReadFileBytes(nv::sign::DevelopmentPrivateKeyFile(), 65536, &why);
    if (!pem) throw std::runtime_error(why);
    auto key = nv::sign::SigningKey::FromPem(*pem, &why);
    if (!key) throw std::runtime_error(why);
    return std::move(*key);
}

class BuiltInKeyTest : public ::testing::Test {
public:
    // Each call writes a fresh package and a valid signature beside it. The case loop below calls
    // it again to undo whatever the previous case changed.
    void SetUp() override {
        ASSERT_TRUE(nv::sign::BuiltInKeyIsDevelopment())
            << "these tests sign with the build's development key; a build with NORVANE_RELEASE_PUBKEY cannot run them";
        package_ = root_.path() / "APP-1.0.0.84.cab";
        Write(package_, bytes_);
        Write(Signature(), DevelopmentKey().Sign(bytes_));
    }
    fs::path Signature() const { return package_.string() + ".sig"; }

    nvtest::TempRoot root_;
    fs::path package_;
    // The length form keeps the four zero bytes after MSCF, which a plain C string would cut off.
    const std::string bytes_ = std::string("MSCF\0\0\0\0", 8) + std::string(100000, 'p');
};

TEST_F(BuiltInKeyTest, TheDevelopmentPairMatchesTheBuiltInKey) {
    EXPECT_EQ(DevelopmentKey().Public(), nv::sign::BuiltInPublicKey());
    struct stat st {};
    ASSERT_EQ(stat(nv::sign::DevelopmentPrivateKeyFile().c_str(), &st), 0);
    // Only the group and other permission bits are checked; any of them set means another user
    // could read the private key.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the private key is readable by others";
}

TEST_F(BuiltInKeyTest, ASignedPackageGivesTheBytesThatWereVerified) {
    std::string why;
    auto bytes = nv::sign::ReadSignedFile(package_.string(), &why);
    ASSERT_TRUE(bytes) << why;
    EXPECT_EQ(*bytes, bytes_);
    // A fresh signature of the same bytes must also verify when it is handed over in memory.
    EXPECT_TRUE(nv::sign::VerifyWithBuiltInKey("in memory", bytes_, DevelopmentKey().Sign(bytes_)));
}

TEST_F(BuiltInKeyTest, EachWayAPackageFailsIsRefusedWithItsReason) {
    struct Case {
        const char* what;
        std::function<void(BuiltInKeyTest&)> arrange;
        const char* reason;
    };
    // Each case breaks one thing after SetUp and names a fragment that why must contain. The
    // 40-byte case cuts the 64-byte signature, and 5000 bytes is over the 4096-byte bound that the
    // reason names.
    const std::vector<Case> cases = {
        {"no signature", [](BuiltInKeyTest& t) { fs::remove(t.Signature()); }, "no signature"},
        {"empty signature", [](BuiltInKeyTest& t) { Write(t.Signature(), ""); }, "signature is 0 bytes"},
        {"truncated signature",
         [](BuiltInKeyTest& t) { fs::resize_file(t.Signature(), 40); }, "signature is 40 bytes"},
        {"overlong signature file", [](BuiltInKeyTest& t) { Write(t.Signature(), std::string(5000, 's')); },
         "larger than 4096"},
        {"package changed after signing",
         [](BuiltInKeyTest& t) { Write(t.package_, t.bytes_ + "tail"); }, "not made over these bytes"},
        {"signed by another key",
         [](BuiltInKeyTest& t) { Write(t.Signature(), nv::sign::SigningKey::Generate().Sign(t.bytes_)); },
         "not made over these bytes"},
        {"package is a link",
         [](BuiltInKeyTest& t) {
             // The name becomes a link to a correctly signed file, so the link itself is the only
             // reason left to refuse it.
             fs::rename(t.package_, t.root_.path() / "real.cab");
             fs::create_symlink(t.root_.path() / "real.cab", t.package_);
         },
         "symbolic link"},
        {"package is a FIFO",
         [](BuiltInKeyTest& t) {
             fs::remove(t.package_);
             // The FIFO has no writer, so a read that blocked on opening it would hang the test
             // here.
             ASSERT_EQ(mkfifo(t.package_.c_str(), 0600), 0);
         },
         "not a plain file"},
        {"no package", [](BuiltInKeyTest& t) { fs::remove(t.package_); }, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp restores package and signature before each case. The removals after each case
        // clear real.cab and whatever sits at the package name.
        SetUp();
        c.arrange(*this);
        std::string why;
        EXPECT_FALSE(nv::sign::ReadSignedFile(package_.string(), &why));
        // The reason is matched as a substring, because it is only a fragment of the full message.
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        fs::remove(root_.path() / "real.cab");
        fs::remove(package_);
    }
}

}  // namespace
