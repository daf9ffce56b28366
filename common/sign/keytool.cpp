// Build-time key tool. "devkey PRIVATE PUBLIC" makes the development key pair when PRIVATE
// does not exist yet (mode 0600) and writes its public half to PUBLIC; "embed PUBLIC OUT
// KIND [PRIVATE]" writes the source of the built-in key (KIND: release or development;
// PRIVATE: the development private key file nvpack signs with by default).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common/sign/ed25519.h"
#include "common/sign/file_bytes.h"

namespace {

namespace fs = std::filesystem;

// Key files get the same bounded, no-link, plain-file read, capped at 64 KiB. Any failure becomes
// an exception, which main turns into exit code 1.
std::string ReadKeyFile(const std::string& path) {
    std::string why;
    auto bytes = nv::sign::ReadFileBytes(path, 65536, &why);
    if (!bytes) throw std::runtime_error(why);
    return *bytes;
}

// Writes to path plus ".new" and renames that over path, so path holds either the old file or the
// whole new one. Parent directories are made first. The mode is set on the temporary file before
// any text goes in.
void WriteText(const std::string& path, const std::string& text, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        chmod(temp.c_str(), mode);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + temp);
    }
    fs::rename(temp, path);
}

// A key is generated only when the private file is absent, so later builds keep the same pair.
// Either way the private key is read back from disk and parsed, and the public PEM is rewritten
// from it on every run.
int DevKey(const std::string& privateFile, const std::string& publicFile) {
    std::string why;
    if (!fs::exists(privateFile)) WriteText(privateFile, nv::sign::SigningKey::Generate().PrivatePem(), 0600);
    auto key = nv::sign::SigningKey::FromPem(ReadKeyFile(privateFile), &why);
    if (!key) throw std::runtime_error(privateFile + ": " + why);
    WriteText(publicFile, key->PublicPem(), 0644);
    return 0;
}

// Quotes text as a C++ string literal, putting a backslash before each quote and backslash; e.g.
// a"b becomes "a\"b".
std::string CString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The public key is parsed before anything is written, so a bad or missing key file throws and
// leaves OUT untouched. An empty privateFile becomes an empty string literal.
int Embed(const std::string& publicFile, const std::string& out, const std::string& kind, const std::string& privateFile) {
    std::string why;
    auto key = nv::sign::PublicKeyFromPem(ReadKeyFile(publicFile), &why);
    if (!key) throw std::runtime_error(publicFile + ": " + why);
    std::ostringstream text;
    text << "// Made by nvsign_keytool from " << publicFile << "; not to be edited.\n"
         << "#include \"common/sign/built_in_key.h\"\n\nnamespace nv::sign {\n\n"
         << "const PublicKey& BuiltInPublicKey() {\n    static const PublicKey key = {";
    // Bytes are printed as decimal numbers with a comma before each one except the first; e.g.
    // bytes 7 and 200 print as {7, 200}.
    for (size_t i = 0; i < key->size(); ++i) text << (i ? ", " : "") << static_cast<int>((*key)[i]);
    text << "};\n    return key;\n}\n\n"
         << "bool BuiltInKeyIsDevelopment() { return " << (kind == "development" ? "true" : "false") << "; }\n\n"
         << "std::string DevelopmentPrivateKeyFile() { return " << CString(privateFile) << "; }\n\n"
         << "}  // namespace nv::sign\n";
    WriteText(out, text.str(), 0644);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string command = argc > 1 ? argv[1] : "";
        // Argument counts must match exactly. Any other shape falls through to the usage text with
        // exit code 2, while a thrown error exits with 1.
        if (command == "devkey" && argc == 4) return DevKey(argv[2], argv[3]);
        if (command == "embed" && (argc == 5 || argc == 6) &&
            (std::string(argv[4]) == "release" || std::string(argv[4]) == "development"))
            return Embed(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
        std::cerr << "usage: nvsign_keytool devkey PRIVATE PUBLIC | embed PUBLIC OUT release|development [PRIVATE]\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "nvsign_keytool: " << e.what() << "\n";
        return 1;
    }
}
