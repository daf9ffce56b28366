// nvpack: the update package tool.
//   nvpack make OUT.cab FILE...         a cabinet of the files, each under its own name
//   nvpack sign FILE [--key KEYFILE]    FILE.sig: the Ed25519 signature of FILE (KEYFILE: a PEM
//                                       private key; default: the build's development key)
//   nvpack verify FILE                  exit 0 when FILE.sig verifies with the built-in key
// Exit status: 0 done (verify: good), 1 failed (verify: bad), 2 usage.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/archive/bk_cab_writer.h"
#include "common/defs/def_file.h"
#include "common/sign/built_in_key.h"
#include "common/sign/file_bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: nvpack make OUT.cab FILE...\n"
    "       nvpack sign FILE [--key KEYFILE]\n"
    "       nvpack verify FILE\n";

int Fail(const std::string& text) {
    std::cerr << "nvpack: " << text << "\n";
    return 1;
}

int Make(const std::string& out, const std::vector<std::string>& files) {
    // Written beside OUT and renamed over it, so a failed make leaves no half cabinet.
    const std::string temporary = out + ".new";
    try {
        nv::TBKCabWriter writer;
        writer.Compression = win::CabCompression::MSZIP;
        writer.Create(temporary);
        for (const std::string& file : files) {
            if (!fs::is_regular_file(file)) throw std::runtime_error(file + " is not a plain file");
            writer.AddFile(file, fs::path(file).filename().string());
        }
        writer.FlushCabinet();
        fs::rename(temporary, out);
        return 0;
    } catch (const std::exception& e) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return Fail("make " + out + ": " + e.what());
    }
}

int Sign(const std::string& file, std::string keyFile) {
    if (keyFile.empty()) keyFile = nv::sign::DevelopmentPrivateKeyFile();
    if (keyFile.empty()) return Fail("this build has a release key built in and no development key: give --key KEYFILE");
    std::string why;
    auto pem = nv::sign::ReadFileBytes(keyFile, 65536, &why);
    if (!pem) return Fail("key " + why);
    auto key = nv::sign::SigningKey::FromPem(*pem, &why);
    if (!key) return Fail("key " + keyFile + ": " + why);
    auto bytes = nv::sign::ReadFileBytes(file, nv::sign::kMaxPackageBytes, &why);
    if (!bytes) return Fail(why);
    try {
        nv::WriteFileAtomically(file + nv::sign::kSignatureSuffix, key->Sign(*bytes));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}

int Verify(const std::string& file) {
    std::string why;
    if (nv::sign::ReadSignedFile(file, &why)) {
        std::cout << file << ": good signature\n";
        return 0;
    }
    return Fail(file + ": REFUSED: " + why);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "make") return Make(args[1], {args.begin() + 2, args.end()});
    if (args.size() == 2 && args[0] == "sign") return Sign(args[1], {});
    if (args.size() == 4 && args[0] == "sign" && args[2] == "--key") return Sign(args[1], args[3]);
    if (args.size() == 2 && args[0] == "verify") return Verify(args[1]);
    std::cerr << kUsage;
    return 2;
}
