// nvdefgen: produces and inspects definition data files ("BIN_NVDATA.HCF").
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/defs/def_file.h"
#include "common/defs/def_key.h"
#include "common/defs/hash32.h"
#include "common/defs/safe_list.h"
#include "tools/nvdefgen/def_list.h"
#include "common/sys/system_paths.h"

namespace {

// Exit statuses.
constexpr int kOk = 0;
// Returned only by Lookup when the path's key is absent, so a script can tell "not listed" apart
// from kFailed, which marks a real failure.
constexpr int kNotFound = 1;  // lookup: the path is not in the file
constexpr int kUsage = 2;
constexpr int kFailed = 3;

// Printed to stdout with status 0 for --help, -h or help, and to stderr by Usage when main gets no
// command, an unknown one or a wrong argument count.
constexpr const char* kHelp =
    "usage:\n"
    "  nvdefgen build LIST VERSION OUT   write the definition file OUT from LIST\n"
    "  nvdefgen key PATH                 print the key of PATH: first and second hash, the key text\n"
    "  nvdefgen info FILE                print the version and the entry count of FILE\n"
    "  nvdefgen lookup FILE PATH         print the entry number of PATH in FILE\n"
    "  nvdefgen --help\n"
    "\n"
    "LIST holds one path a line; blank lines and lines starting with # are skipped. A drive\n"
    "path (C:\\Windows\\notepad.exe) is normalized with the folders of the machine root in\n"
    "$NORVANE_ROOT; a token path (%SYSDIR%\\kernel32.dll) is taken as it stands. Each key is\n"
    "written once, in ascending order, with the sorted index. Each path's folders are written\n"
    "too, as keys of the folder path with a trailing backslash (%SYSDIR%\\drivers\\), with the\n"
    "folders that hold a token's folder (%WINDIR%\\, %SystemDiskRoot%\\): renaming a folder moves\n"
    "what it holds, so the service asks about it. VERSION: printable ASCII.\n"
    "\n"
    "exit status: 0 done, 1 lookup found nothing, 2 bad usage, 3 failure\n";

// Puts the program name before the message on stderr and hands back the status, so a command can
// end with return Fail(...). The status defaults to kFailed, and the version checks pass kUsage
// instead.
int Fail(const std::string& message, int status = kFailed) {
    std::fprintf(stderr, "nvdefgen: %s\n", message.c_str());
    return status;
}

int Usage() {
    std::fputs(kHelp, stderr);
    return kUsage;
}

// Has the signature that ReadDefList's normalize parameter takes. ReadDefList calls it only for
// drive paths, and token paths bypass it.
std::string Normalize(std::string_view path) { return nv::NormalizePath(path); }

// The key text of a path as the product derives it: drive paths normalized, others as they
// stand, then lower-cased.
std::string KeyText(std::string_view path) {
    // Key and Lookup both derive their text here, so a lookup uses the same text that key prints.
    // For example, "%SYSDIR%\Drivers\ETC\hosts" is not a drive path, so it is only lower-cased to
    // "%sysdir%\drivers\etc\hosts".
    return nv::AnsiLowerCase(nvdefgen::IsDrivePath(path) ? Normalize(path) : std::string(path));
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Binary mode keeps CR bytes, which ReadDefList drops itself. Reading to the end sets eof but
    // not bad, so only a real read error makes this return false.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int Build(const std::string& listPath, const std::string& version, const std::string& outPath) {
    // Each byte must lie in 0x20..0x7E. An empty VERSION passes this loop and is caught by the
    // length check below. Both checks run before the list is read, so a bad VERSION never creates
    // OUT.
    for (char c : version) {
        if (c < 0x20 || c > 0x7E) return Fail("VERSION must be printable ASCII: " + version, kUsage);
    }
    if (version.empty() || version.size() > 255) return Fail("VERSION must have 1 to 255 characters", kUsage);
    std::string text;
    if (!ReadWholeFile(listPath, text)) return Fail("cannot read " + listPath + ": " + std::strerror(errno));
    nvdefgen::ListResult list;
    try {
        list = nvdefgen::ReadDefList(text, Normalize);
    } catch (const nvdefgen::ListError& e) {
        return Fail(listPath + ":" + e.what());
    }
    try {
        // Reached only after the version and the whole list were accepted, so no earlier failure
        // writes OUT. Any exception from encoding or writing becomes status 3.
        nv::WriteFileAtomically(outPath, nv::EncodeDefFile(version, list.keys, true));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // The counts satisfy entries = paths - duplicates + folders. For example, 6 paths, 1 duplicate
    // and 10 folders give 15 entries.
    std::printf("%s: version %s, %zu entries from %d paths (%d duplicates written once) and %d folders of them\n",
                outPath.c_str(), version.c_str(), list.keys.size(), list.paths, list.duplicates, list.folders);
    return kOk;
}

int Key(const std::string& path) {
    const std::string k = KeyText(path);
    const nv::DefKey key = nv::KeyOfNormalized(k);
    // Tab-separated output: both 32-bit halves as eight hex digits, then the lower-cased key text.
    std::printf("%08x\t%08x\t%s\n", key.first, key.second, k.c_str());
    return kOk;
}

int Info(const std::string& file) {
    nv::TSafeList list;
    // A false load is fatal, and the loader's problem text becomes the message. A successful load
    // may still leave a problem, which is shown as a warning while the version and count print.
    if (!list.LoadFromFile(file, false)) return Fail(file + ": " + list.LastProblem());
    if (!list.LastProblem().empty()) std::fprintf(stderr, "nvdefgen: warning: %s: %s\n", file.c_str(), list.LastProblem().c_str());
    std::printf("version\t%s\nentries\t%d\n", list.Version().c_str(), list.Count());
    return kOk;
}

int Lookup(const std::string& file, const std::string& path) {
    nv::TSafeList list;
    if (!list.LoadFromFile(file, true)) return Fail(file + ": " + list.LastProblem());
    if (!list.LastProblem().empty()) std::fprintf(stderr, "nvdefgen: warning: %s: %s\n", file.c_str(), list.LastProblem().c_str());
    // A negative index means the key is absent. Case and drive spellings reach the entry a build
    // wrote, because the text goes through KeyText.
    const int entry = list.IndexOfNormalized(KeyText(path));
    if (entry < 0) {
        std::printf("not found\n");
        return kNotFound;
    }
    std::printf("%d\n", entry);
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0], the program name, is left out, so args[0] is the command.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string& cmd = args[0];
    // Any std::exception that escapes a command ends here with status 3 instead of terminating the
    // program.
    try {
        if (cmd == "--help" || cmd == "-h" || cmd == "help") {
            std::fputs(kHelp, stdout);
            return kOk;
        }
        if (cmd == "build" && args.size() == 4) return Build(args[1], args[2], args[3]);
        if (cmd == "key" && args.size() == 2) return Key(args[1]);
        if (cmd == "info" && args.size() == 2) return Info(args[1]);
        if (cmd == "lookup" && args.size() == 3) return Lookup(args[1], args[2]);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // A known command with the wrong count prints a reason, then the help. Fail's status is
    // dropped because Usage returns kUsage as well.
    if (cmd == "build" || cmd == "key" || cmd == "info" || cmd == "lookup") {
        Fail("wrong number of arguments for " + cmd, kUsage);
        return Usage();
    }
    Fail("unknown command " + cmd, kUsage);
    return Usage();
}
