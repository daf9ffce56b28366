// The engine's file codecs on real files: round trips, the fixed transforms, and the errors
// a damaged, foreign or misused file gives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <random>

#include "addon/engine/codec/crypt_stream.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;
using mrg::ECryptError;
using mrg::TCryptZlib;

namespace {

// Fills n bytes from a Mersenne Twister seeded with seed, so a test gets the same hard-to-compress
// content on every run.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Reads the whole file as raw bytes; a missing file reads as an empty string, since the failed
// stream yields nothing.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes exactly as given and replaces any earlier content of the file.
void WriteFile(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs f and returns the message of the ECryptError it throws, or "(no error)" when it returns
// normally; exceptions of other types pass on to the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ECryptError& e) {
        return e.what();
    }
    return "(no error)";
}

// Gives each test its own temporary folder, so files written by one test never meet another.
class CryptTest : public ::testing::Test {
protected:
    nvtest::TempRoot root;
    fs::path Dir() const { return root.path(); }
};

// Every compression level is tried with every text: empty, a short XML line, 70000 random bytes
// and 200000 repeated bytes.
TEST_F(CryptTest, WholeFileRoundTripsAtEveryLevelAndAcrossBlocks) {
    // Incompressible content makes the scrambled body span several 16384-byte blocks.
    const std::string texts[] = {"", "<domains d_build=\"20090312\"/>", RandomBytes(70000, 1),
                                 std::string(200000, 'a')};
    for (auto level : {TCryptZlib::Compression::None, TCryptZlib::Compression::Fast,
                       TCryptZlib::Compression::Maximum}) {
        for (const auto& text : texts) {
            // A new codec for each case, so no password, level or path carries over from the case
            // before.
            TCryptZlib codec;
            codec.SetCompression(level);
            codec.SetOutputFile(Dir() / "f.dat");
            codec.EncodeToFile(text);
            codec.SetInputFile(Dir() / "f.dat");
            // Clearing the output path before decoding keeps input and output from naming the same
            // file.
            codec.SetOutputFile({});
            EXPECT_EQ(codec.DecodeFromFile(), text) << "level " << static_cast<int>(level);
        }
    }
}

// Checks the file byte by byte: a 4-byte key header, then a body of the same length as plain zlib
// output of the content.
TEST_F(CryptTest, FileLayoutIsHeaderThenScrambledZlib) {
    const std::string text = RandomBytes(40000, 2);
    mrg::EncodeEngineFile(Dir() / "f.dat", text);
    std::string file = ReadFile(Dir() / "f.dat");
    ASSERT_GE(file.size(), 4u);
    // Assembles the first four bytes as a little-endian 32-bit value.
    uint32_t header = static_cast<unsigned char>(file[0]) | static_cast<unsigned char>(file[1]) << 8 |
                      static_cast<unsigned char>(file[2]) << 16 |
                      static_cast<uint32_t>(static_cast<unsigned char>(file[3])) << 24;
    EXPECT_EQ(header, TCryptZlib::kDefaultInternalKey);  // empty password: seed 0
    // The body is the zlib stream of the content with draws added: same length, first byte
    // (draw in [0,1)) unchanged, most later bytes changed.
    uLongf bound = compressBound(text.size());
    // Level 1 is the compression EncodeEngineFile must use for the lengths and the unchanged bytes
    // below to match.
    std::string plain(bound, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(plain.data()), &bound,
                        reinterpret_cast<const Bytef*>(text.data()), text.size(), 1), Z_OK);
    plain.resize(bound);
    std::string body = file.substr(4);
    ASSERT_EQ(body.size(), plain.size());
    EXPECT_EQ(body[0], plain[0]);
    EXPECT_EQ(body[16384], plain[16384]);  // a new block starts with k = 1 again
    // Random bytes agree by chance about once in 256 places, so fewer than one in 50 shows that
    // most bytes are changed while chance matches and block starts are still allowed.
    size_t same = 0;
    for (size_t i = 0; i < body.size(); ++i) same += body[i] == plain[i];
    EXPECT_LT(same, body.size() / 50);
}

// A password-encoded file is refused by a reader with no password, with the same message a foreign
// file gives; once the same reader gets the password, it decodes the file.
TEST_F(CryptTest, PasswordMakesTheSeed) {
    TCryptZlib writer;
    writer.SetPassword("abcd");
    writer.SetOutputFile(Dir() / "p.dat");
    writer.EncodeToFile("secret-ish");
    TCryptZlib reader;
    reader.SetInputFile(Dir() / "p.dat");
    EXPECT_EQ(ErrorOf([&] { reader.DecodeFromFile(); }), "Bad password or file is not encrypted!");
    reader.SetPassword("abcd");
    EXPECT_EQ(reader.DecodeFromFile(), "secret-ish");
}

TEST_F(CryptTest, RefusesBadSettings) {
    TCryptZlib codec;
    // Passwords are limited to four characters, and internal keys 0 and 0xFFFFFFFF are refused
    // while other keys are accepted.
    EXPECT_EQ(ErrorOf([&] { codec.SetPassword("12345"); }), "Max. length 4 characters...");
    EXPECT_EQ(ErrorOf([&] { codec.SetInternalKey(0); }), "Value not allowed");
    EXPECT_EQ(ErrorOf([&] { codec.SetInternalKey(0xFFFFFFFFu); }), "Value not allowed");
    EXPECT_EQ(ErrorOf([&] { codec.SetInternalKey(0x12345678u); }), "(no error)");
    WriteFile(Dir() / "same.dat", "x");
    codec.SetInputFile(Dir() / "same.dat");
    codec.SetOutputFile(Dir() / "same.dat");
    // Using one path as source and target is refused before anything is written, so the file still
    // holds "x".
    EXPECT_EQ(ErrorOf([&] { codec.EncodeToFile("y"); }), "You cannot use the source file as the target file..");
    EXPECT_EQ(ReadFile(Dir() / "same.dat"), "x");
}

TEST_F(CryptTest, ForeignShortAndDamagedFilesGiveErrors) {
    mrg::EncodeEngineFile(Dir() / "good.dat", RandomBytes(30000, 3));
    std::string good = ReadFile(Dir() / "good.dat");
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;  // nullptr: any zlib error
    };
    std::string flipped = good;
    // One changed byte in the middle of the compressed body.
    flipped[good.size() / 2] ^= 0x55;
    std::string otherKey = good;
    // Changing the low bit of the first header byte gives the header of another key.
    otherKey[0] ^= 1;
    const Case cases[] = {
        {"empty", "", "Bad password or file is not encrypted!"},
        {"three bytes", good.substr(0, 3), "Bad password or file is not encrypted!"},
        {"plain text", "<domains/>", "Bad password or file is not encrypted!"},
        {"header of another key", otherKey, "Bad password or file is not encrypted!"},
        {"header only", good.substr(0, 4), nullptr},
        {"cut in half", good.substr(0, good.size() / 2), nullptr},
        {"one byte changed", flipped, nullptr},
    };
    for (const auto& c : cases) {
        WriteFile(Dir() / "bad.dat", c.bytes);
        std::string error = ErrorOf([&] { mrg::DecodeEngineFile(Dir() / "bad.dat"); });
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.what;
        } else {
            // rfind from position 0 returns 0 only when the error starts with "zlib: ".
            EXPECT_EQ(error.rfind("zlib: ", 0), 0u) << c.what << ": " << error;
        }
    }
    EXPECT_NE(ErrorOf([&] { mrg::DecodeEngineFile(Dir() / "missing.dat"); }), "(no error)");
}

TEST_F(CryptTest, ValueStreamRoundTripsValues) {
    mrg::TCryptFileWriter w;
    ASSERT_TRUE(w.Open(Dir() / "c.dat"));
    std::string big = RandomBytes(100000, 4);
    // The stream stores no types, so the reads below must follow the writes in the same order and
    // with the same widths.
    EXPECT_TRUE(w.WriteU16(1));
    EXPECT_TRUE(w.WriteU32(3));
    EXPECT_TRUE(w.WriteString("http://example.com/a"));
    EXPECT_TRUE(w.WriteString(""));
    EXPECT_TRUE(w.WriteDouble(39885.25));
    EXPECT_TRUE(w.WriteString(big));
    ASSERT_TRUE(w.Close());

    mrg::TCryptFileReader r;
    ASSERT_TRUE(r.Open(Dir() / "c.dat"));
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    double d = 0;
    std::string s1, s2, s3;
    EXPECT_TRUE(r.ReadU16(v16));
    EXPECT_TRUE(r.ReadU32(v32));
    EXPECT_TRUE(r.ReadString(s1));
    EXPECT_TRUE(r.ReadString(s2));
    EXPECT_TRUE(r.ReadDouble(d));
    EXPECT_TRUE(r.ReadString(s3));
    EXPECT_EQ(v16, 1);
    EXPECT_EQ(v32, 3u);
    EXPECT_EQ(s1, "http://example.com/a");
    EXPECT_EQ(s2, "");
    EXPECT_EQ(d, 39885.25);
    EXPECT_EQ(s3, big);
    char extra;
    // Reading past the last value fails instead of returning padding.
    EXPECT_FALSE(r.Read(&extra, 1));  // the stream is over
}

// Each byte b is stored as (b + kStreamAdd) ^ kStreamXor in 8-bit arithmetic, and the whole stream
// is one zlib stream that plain uncompress reads with no header before it.
TEST_F(CryptTest, ValueStreamIsOneZlibStreamOfTransformedBytes) {
    mrg::TCryptFileWriter w;
    ASSERT_TRUE(w.Open(Dir() / "c.dat"));
    const unsigned char values[] = {0x00, 0x01, 0x59, 0xFF, 0x80};
    ASSERT_TRUE(w.Write(values, sizeof values));
    ASSERT_TRUE(w.Close());
    std::string file = ReadFile(Dir() / "c.dat");
    unsigned char out[16];
    uLongf outLen = sizeof out;
    ASSERT_EQ(uncompress(out, &outLen, reinterpret_cast<const Bytef*>(file.data()), file.size()), Z_OK);
    ASSERT_EQ(outLen, sizeof values);
    for (size_t i = 0; i < sizeof values; ++i) {
        EXPECT_EQ(out[i], static_cast<unsigned char>((values[i] + mrg::kStreamAdd) ^ mrg::kStreamXor));
    }
}

TEST_F(CryptTest, ValueStreamReaderStopsAtDamage) {
    mrg::TCryptFileWriter w;
    ASSERT_TRUE(w.Open(Dir() / "c.dat"));
    ASSERT_TRUE(w.WriteString(RandomBytes(50000, 5)));
    ASSERT_TRUE(w.Close());
    std::string file = ReadFile(Dir() / "c.dat");
    std::string s;
    mrg::TCryptFileReader r;
    // Half of the compressed data must not read as a complete 50000-byte string.
    ASSERT_TRUE(r.OpenMemory(file.substr(0, file.size() / 2)));
    EXPECT_FALSE(r.ReadString(s)) << "a cut file must not read as complete";
    std::string flipped = file;
    // A changed byte inside the compressed data must make the read fail.
    flipped[file.size() / 3] ^= 0x20;
    ASSERT_TRUE(r.OpenMemory(flipped));
    EXPECT_FALSE(r.ReadString(s));
    // A length beyond the limit is refused without allocating it; a negative one is empty.
    for (int32_t len : {int32_t(mrg::TCryptFileReader::kMaxString + 1), int32_t(-5)}) {
        ASSERT_TRUE(w.Open(Dir() / "len.dat"));
        ASSERT_TRUE(w.WriteI32(len));
        ASSERT_TRUE(w.Close());
        ASSERT_TRUE(r.Open(Dir() / "len.dat"));
        s = "old";
        // ReadString succeeds only for the negative length, and then empties s instead of keeping
        // "old".
        EXPECT_EQ(r.ReadString(s), len < 0) << len;
        if (len < 0) {
            EXPECT_EQ(s, "");
        }
    }
}

// The writer writes elsewhere until Close, so the old content is visible while writing and stays
// when the writer is dropped without Close.
TEST_F(CryptTest, WriterKeepsTheOldFileUntilClose) {
    WriteFile(Dir() / "c.dat", "old");
    {
        mrg::TCryptFileWriter w;
        ASSERT_TRUE(w.Open(Dir() / "c.dat"));
        ASSERT_TRUE(w.WriteU32(7));
        EXPECT_EQ(ReadFile(Dir() / "c.dat"), "old");
    }  // dropped without Close
    EXPECT_EQ(ReadFile(Dir() / "c.dat"), "old");
    mrg::TCryptFileWriter w;
    // After a failed Open, writes and Close fail as well.
    EXPECT_FALSE(w.Open(Dir() / "no-such-folder" / "c.dat"));
    EXPECT_FALSE(w.WriteU32(1));
    EXPECT_FALSE(w.Close());
    int files = 0;
    // Counts the folder's entries: only c.dat must remain.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(Dir())) ++files;
    EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

}  // namespace
