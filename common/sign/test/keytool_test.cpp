// nvsign_keytool as the build runs it: the development pair is made once and kept, and the
// built-in key source carries the key it was given, release or development.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/sign/ed25519.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the built nvsign_keytool from the build's bin directory, passing the arguments after its
// own path.
nvtest::ProcessResult Keytool(std::vector<std::string> args) {
    args.insert(args.begin(), (nvtest::BuildBinDir() / "nvsign_keytool").string());
    return nvtest::RunProcess(args);
}

// The key bytes as the generated source lists them.
std::string ListedBytes(const nv::sign::PublicKey& key) {
    std::string text;
    for (size_t i = 0; i < key.size(); ++i) text += (i ? ", " : "") + std::to_string(key[i]);
    // The braces match the initializer the tool prints, so the check pins the whole list rather
    // than a run of bytes inside it.
    return "{" + text + "}";
}

class KeytoolTest : public ::testing::Test {
public:
    nvtest::TempRoot root_;
    // dir_ does not exist yet. devkey must create it, and the other tests create it themselves.
    fs::path dir_ = root_.path() / "signing";
};

TEST_F(KeytoolTest, TheDevelopmentPairIsMadeOnceAndKept) {
    const fs::path privateKey = dir_ / "dev_private.pem", publicKey = dir_ / "dev_public.pem";
    ASSERT_EQ(Keytool({"devkey", privateKey.string(), publicKey.string()}).exitCode, 0);
    const std::string first = ReadText(privateKey);
    struct stat st {};
    ASSERT_EQ(stat(privateKey.c_str(), &st), 0);
    // All permission bits are compared, so the mode must be exactly 0600, not just unreadable by
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second run with the private file present must leave it unchanged, byte for byte.
    ASSERT_EQ(Keytool({"devkey", privateKey.string(), publicKey.string()}).exitCode, 0);
    EXPECT_EQ(ReadText(privateKey), first) << "a second build made a new key";
    std::string why;
    // The public half taken from the private PEM and from the written public PEM must agree.
    auto fromPrivate = nv::sign::PublicKeyFromPem(first, &why);
    auto fromPublic = nv::sign::PublicKeyFromPem(ReadText(publicKey), &why);
    ASSERT_TRUE(fromPrivate && fromPublic) << why;
    EXPECT_EQ(*fromPrivate, *fromPublic);

    ASSERT_EQ(Keytool({"embed", publicKey.string(), (dir_ / "key.cpp").string(), "development", privateKey.string()}).exitCode, 0);
    const std::string source = ReadText(dir_ / "key.cpp");
    EXPECT_NE(source.find(ListedBytes(*fromPublic)), std::string::npos) << source;
    EXPECT_NE(source.find("BuiltInKeyIsDevelopment() { return true; }"), std::string::npos) << source;
    // This matches only while the path holds no quote or backslash, since CString would escape
    // those.
    EXPECT_NE(source.find("return \"" + privateKey.string() + "\";"), std::string::npos) << source;
}

TEST_F(KeytoolTest, AReleaseKeyIsBuiltInWithoutAnyPrivateKey) {
    fs::create_directories(dir_);
    nv::sign::SigningKey release = nv::sign::SigningKey::Generate();
    std::ofstream(dir_ / "release.pub.pem") << release.PublicPem();
    // With no private-key argument, a release key embeds an empty DevelopmentPrivateKeyFile.
    ASSERT_EQ(Keytool({"embed", (dir_ / "release.pub.pem").string(), (dir_ / "key.cpp").string(), "release"}).exitCode, 0);
    const std::string source = ReadText(dir_ / "key.cpp");
    EXPECT_NE(source.find(ListedBytes(release.Public())), std::string::npos) << source;
    EXPECT_NE(source.find("BuiltInKeyIsDevelopment() { return false; }"), std::string::npos) << source;
    EXPECT_NE(source.find("DevelopmentPrivateKeyFile() { return \"\"; }"), std::string::npos) << source;
}

TEST_F(KeytoolTest, ABadReleaseKeyFailsTheBuild) {
    fs::create_directories(dir_);
    // PEM armor around a body that is no key.
    std::ofstream(dir_ / "junk.pem") << "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
    for (const char* key : {"junk.pem", "absent.pem"}) {
        SCOPED_TRACE(key);
        auto embedded = Keytool({"embed", (dir_ / key).string(), (dir_ / "key.cpp").string(), "release"});
        // A key that does not parse and a file that is missing both exit 1, name the file in the
        // error and leave no output file.
        EXPECT_EQ(embedded.exitCode, 1);
        EXPECT_NE(embedded.err.find(key), std::string::npos) << embedded.err;
        EXPECT_FALSE(fs::exists(dir_ / "key.cpp"));
    }
    // An unknown KIND is a usage error with exit code 2.
    EXPECT_EQ(Keytool({"embed", "x", "y", "beta"}).exitCode, 2);
}

}  // namespace
