// mrgdb: makes and inspects the rating engine's domain database in a data folder laid out
// as the add-on's "MRGData" folder.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "addon/engine/base/engine_resources.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/database/domain_database.h"
#include "addon/engine/database/domain_file_writer.h"
#include "addon/engine/domain/url_evaluator.h"
#include "platform/text/char_case.h"

#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// Printed for --help and after argument errors.
const char kUsage[] =
    "usage:\n"
    "  mrgdb build LIST DATADIR [--build YYYYMMDD]\n"
    "      LIST: one domain a line, TAB, its category mask in decimal ('#' starts a comment;\n"
    "      a domain listed twice gets both masks). Writes DATADIR/domains/domains_NNN.dat\n"
    "      (10000 domains each, compressed and scrambled XML), removing the old data files,\n"
    "      and builds DATADIR/domains/index.dat. The build date defaults to today (UTC).\n"
    "  mrgdb correct DATADIR NNN CHANGES [--build YYYYMMDD] [--ver TEXT]\n"
    "      Writes the correction file domains_NNN_diff.dat from CHANGES (lines: id TAB domain\n"
    "      TAB mask; an id inside the file replaces that domain, the id after its last one\n"
    "      appends) and rebuilds index.dat.\n"
    "  mrgdb index DATADIR\n"
    "      Rebuilds index.dat from the data files.\n"
    "  mrgdb list [--shared-hosting N] [--owner-hosts MASK] [--output FILE] MASK=HOSTS...\n"
    "      Prints a LIST for build from host lists (one host a line, '#' comments): each host\n"
    "      becomes its domain key as the add-on extracts it, with the MASK of its list; a key\n"
    "      gets the masks of every list that names it. A host below a key that a list of mask 1\n"
    "      (Safe) holds is left out, so a stray listed subdomain never marks a safe site; so is\n"
    "      a key that no list names itself but more than N listed hosts lie below (shared\n"
    "      hosting: --shared-hosting N, default 3). A list given with --owner-hosts MASK (may\n"
    "      repeat) names hosts that their domain's owner runs (ad servers): when more than N of\n"
    "      its hosts lie below a safe key, the key is itself of that kind and gets its mask.\n"
    "  mrgdb dump FILE\n"
    "      Prints the XML text of a data or correction file.\n"
    "  mrgdb --help\n";

// Returns 1, so callers can end with return Fail(...) and exit with status 1.
int Fail(const std::string& message) {
    std::fprintf(stderr, "mrgdb: %s\n", message.c_str());
    return 1;
}

// Today's UTC date as YYYYMMDD; the eight digits and the terminating null fit in the 16-byte
// buffer.
std::string Today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &tm);
    return text;
}

// Checks the form only, eight ASCII digits, not whether the date exists.
bool ValidBuild(const std::string& b) {
    if (b.size() != 8) return false;
    for (char c : b) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Splits options of the form --name VALUE from the positional arguments.
bool SplitArgs(int argc, char** argv, int from, std::vector<std::string>& positional,
               std::vector<std::pair<std::string, std::string>>& options, std::string& error) {
    // Every argument that starts with -- takes the next one as its value whatever its name;
    // callers reject unknown names, and repeated options are kept in order, so the last one wins.
    for (int i = from; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            options.emplace_back(a, argv[++i]);
        } else {
            positional.push_back(a);
        }
    }
    return true;
}

// Loads the data files in index-only mode, which should leave index.dat behind; its absence is
// reported as a write failure, and success prints the count, the number of files and the version.
int Rebuild(const fs::path& dataDir) {
    mrg::MDomainDatabaseC db(dataDir / "domains", mrg::MDomainDatabaseC::Mode::IndexOnly);
    if (!db.Load(true)) return Fail("cannot load the data files in " + (dataDir / "domains").string());
    if (!fs::exists(db.IndexFile())) return Fail("cannot write " + db.IndexFile().string());
    std::printf("%zu domains in %zu files, version %s\n", db.Count(), db.Files().size(), db.GetActVersion().c_str());
    return 0;
}

int Build(int argc, char** argv) {
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> opts;
    std::string error;
    if (!SplitArgs(argc, argv, 2, pos, opts, error)) return Fail(error);
    // The arguments after the command must be exactly LIST and DATADIR.
    if (pos.size() != 2) return Fail("build needs LIST and DATADIR\n" + std::string(kUsage));
    std::string build = Today();
    for (const auto& [k, v] : opts) {
        if (k != "--build") return Fail("unknown option " + k);
        build = v;
    }
    if (!ValidBuild(build)) return Fail("--build wants eight digits YYYYMMDD, not " + build);
    std::vector<mrg::DomainListEntry> entries;
    if (!mrg::ReadDomainList(pos[0], entries, error)) return Fail(error);
    // An empty list is rejected before anything is written, so the existing data files stay as
    // they were.
    if (entries.empty()) return Fail("the list " + pos[0] + " holds no domain");
    fs::path dataDir = pos[1];
    try {
        // WriteDomainFiles reports failure by throwing, which turns into exit status 1; the index
        // is rebuilt only after it succeeds.
        int files = mrg::WriteDomainFiles(dataDir / "domains", entries, build);
        std::printf("wrote %d data file(s)\n", files);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return Rebuild(dataDir);
}

int Correct(int argc, char** argv) {
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> opts;
    std::string error;
    if (!SplitArgs(argc, argv, 2, pos, opts, error)) return Fail(error);
    if (pos.size() != 3) return Fail("correct needs DATADIR, NNN and CHANGES\n" + std::string(kUsage));
    // Without options the build date is today and the version text is 1.
    std::string build = Today(), ver = "1";
    for (const auto& [k, v] : opts) {
        if (k == "--build") build = v;
        else if (k == "--ver") ver = v;
        else return Fail("unknown option " + k);
    }
    if (!ValidBuild(build)) return Fail("--build wants eight digits YYYYMMDD, not " + build);
    char* end = nullptr;
    long number = std::strtol(pos[1].c_str(), &end, 10);
    // A nonzero *end rejects trailing text such as 1x; an empty NNN parses as 0, and the upper
    // bound is kMaxFiles.
    if (*end || number < 0 || number >= mrg::MDomainDatabaseC::kMaxFiles) return Fail("NNN must be 0 to 999");
    std::ifstream in(pos[2]);
    if (!in) return Fail("cannot read " + pos[2]);
    std::vector<mrg::CorrectionEntry> changes;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        // Drops the carriage return of CRLF lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // t2 stays npos when the first or the second tab is missing.
        size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) return Fail(pos[2] + ":" + std::to_string(n) + ": expected id TAB domain TAB mask");
        mrg::CorrectionEntry e;
        // Id and mask are parsed without checks: text that is not a number gives 0, and the mask
        // is cut to 16 bits, so 65537 becomes 1.
        e.id = std::strtoll(line.substr(0, t1).c_str(), nullptr, 10);
        e.name = line.substr(t1 + 1, t2 - t1 - 1);
        e.categories = static_cast<uint16_t>(std::strtoul(line.substr(t2 + 1).c_str(), nullptr, 10));
        changes.push_back(e);
    }
    fs::path dataDir = pos[0];
    try {
        // For NNN 0 the name is domains_000_diff.dat, the file that the tests dump.
        mrg::EncodeEngineFile(dataDir / "domains" / mrg::MDomainDatabaseC::CorrectionFileName(static_cast<int>(number)),
                              mrg::CorrectionFileXml(changes, build, ver));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return Rebuild(dataDir);
}

int List(int argc, char** argv) {
    mrg::BuiltInResources resources;
    mrg::MUrlEvaluatorC eval;
    // The evaluator's pseudo-TLD list decides how every host below is turned into its domain key.
    if (!eval.LoadFromResource(resources)) return Fail("the built-in pseudo-TLD list is missing");
    struct Source {
        uint16_t mask;
        std::string file;
        std::vector<std::string> hosts;
    };
    std::vector<Source> sources;
    // The shared-hosting threshold; a value that is not a number parses as 0.
    size_t sharedHosting = 3;
    std::unordered_set<uint16_t> ownerRun;  // masks of the lists whose hosts their domain's owner runs
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // These flags count only when a value follows; otherwise the argument is parsed as
        // MASK=HOSTS and fails.
        if (a == "--shared-hosting" && i + 1 < argc) {
            sharedHosting = std::strtoul(argv[++i], nullptr, 10);
            continue;
        }
        if (a == "--owner-hosts" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long mask = std::strtoul(argv[++i], &end, 10);
            // Only masks from 1 to 65535 are accepted.
            if (*end || mask == 0 || mask > 0xFFFF) return Fail(std::string("--owner-hosts wants a mask, not ") + argv[i]);
            ownerRun.insert(static_cast<uint16_t>(mask));
            continue;
        }
        if (a == "--output" && i + 1 < argc) {
            // Redirects standard output, so the LIST lines below go to the file while the summary
            // still goes to standard error.
            if (!std::freopen(argv[++i], "w", stdout)) return Fail(std::string("cannot write ") + argv[i]);
            continue;
        }
        size_t eq = a.find('=');
        const std::string maskText = eq == std::string::npos ? std::string() : a.substr(0, eq);
        char* end = nullptr;
        unsigned long mask = std::strtoul(maskText.c_str(), &end, 10);  // end points into maskText
        // For 8=ads.txt the mask is 8 and the file is ads.txt; a missing '=' or an empty or
        // non-numeric mask is rejected.
        if (eq == std::string::npos || *end || mask == 0 || mask > 0xFFFF) return Fail("expected MASK=HOSTS, not " + a);
        Source s{static_cast<uint16_t>(mask), a.substr(eq + 1), {}};
        std::ifstream in(s.file);
        if (!in) return Fail("cannot read " + s.file);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Skips empty lines and lines starting with '#'; other lines are used as they are,
            // without trimming.
            if (!line.empty() && line[0] != '#') s.hosts.push_back(line);
        }
        sources.push_back(std::move(s));
    }
    if (sources.empty()) return Fail("list needs at least one MASK=HOSTS");
    // Wraps the host as a URL so ExtractDomain yields the uppercase key that the add-on would
    // derive.
    auto key = [&](const std::string& host) { return eval.ExtractDomain("http://" + host + "/"); };
    // The keys of every host in the mask-1 (Safe) lists.
    std::unordered_set<std::string> safe;
    for (const auto& s : sources) {
        if (s.mask != 1) continue;
        for (const auto& h : s.hosts) safe.insert(key(h));
    }
    // Keys named by a list themselves, and the hosts listed below the others (all lists, and
    // per mask of an owner-run list).
    std::unordered_set<std::string> named;
    std::unordered_map<std::string, std::unordered_set<std::string>> below;
    std::unordered_map<uint16_t, std::unordered_map<std::string, std::unordered_set<std::string>>> ownerBelow;
    for (const auto& s : sources) {
        for (const auto& h : s.hosts) {
            std::string k = key(h), upper = win::UpperCase(h);
            // A host that equals its key, such as popular.com, names the key itself; a subdomain
            // such as a.adnet.net is counted below ADNET.NET instead.
            if (k == upper) {
                named.insert(k);
                continue;
            }
            below[k].insert(upper);
            // Only lists whose mask was given with --owner-hosts are counted per mask.
            if (ownerRun.count(s.mask)) ownerBelow[s.mask][k].insert(upper);
        }
    }
    // A safe key that runs many hosts of an owner-run list is itself of that kind.
    auto ownerRunsKind = [&](uint16_t mask, const std::string& k) {
        auto list = ownerBelow.find(mask);
        if (list == ownerBelow.end()) return false;
        auto hosts = list->second.find(k);
        // More hosts than the threshold are needed: with the default of 3, four hosts below the
        // key.
        return hosts != list->second.end() && hosts->second.size() > sharedHosting;
    };
    std::vector<std::string> order;
    std::unordered_map<std::string, uint16_t> masks;
    size_t skipped = 0, shared = 0;
    // Keys are output in order of first appearance, going through the lists in argument order.
    for (const auto& s : sources) {
        for (const auto& h : s.hosts) {
            std::string k = key(h);
            // Drops empty keys and keys with characters that would break the TAB-separated list or
            // the XML of the data files.
            if (k.empty() || k.find_first_of(" \t\"<>&") != std::string::npos) continue;
            // Mask-1 lists and hosts that name their key skip both filters.
            if (s.mask != 1 && k != win::UpperCase(h)) {
                // With --owner-hosts 8, the four ad hosts below the safe key ADNET.NET pass (4 >
                // 3) and add mask 8, giving 9; the single ads.portal.org is skipped.
                if (safe.count(k) && !ownerRunsKind(s.mask, k)) {
                    ++skipped;
                    continue;
                }
                // The four shared.io hosts lie below a key no list names, so all are skipped; the
                // hosting.net hosts were already skipped above because their key is safe.
                if (!named.count(k) && below[k].size() > sharedHosting) {
                    ++shared;
                    continue;
                }
            }
            // A repeated key keeps its first position and ORs in each list's mask: popular.com in
            // the safe and ads lists gives 9.
            auto [it, added] = masks.emplace(k, 0);
            if (added) order.push_back(k);
            it->second |= s.mask;
        }
    }
    std::printf("# made by mrgdb list from");
    // The header names each list by its mask and file name.
    for (const auto& s : sources) std::printf(" %u=%s", s.mask, fs::path(s.file).filename().c_str());
    std::printf("\n");
    for (const auto& k : order) {
        std::string lower = k;
        // Lowercases ASCII letters only, so the list reads like a hand-written one.
        for (auto& c : lower) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
        std::printf("%s\t%u\n", lower.c_str(), masks[k]);
    }
    // The summary goes to standard error, so standard output holds only the LIST.
    std::fprintf(stderr, "mrgdb: %zu domain keys; left out %zu hosts below safe domains, %zu on shared hosting\n",
                 order.size(), skipped, shared);
    return 0;
}

int Dump(int argc, char** argv) {
    if (argc != 3) return Fail("dump needs FILE");
    try {
        // DecodeEngineFile throws on a file it cannot read or decode; the error names the file and
        // exits with status 1.
        std::string text = mrg::DecodeEngineFile(argv[2]);
        std::fwrite(text.data(), 1, text.size(), stdout);
    } catch (const std::exception& e) {
        return Fail(std::string(argv[2]) + ": " + e.what());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // With no command, prints the usage to standard error and exits with status 2; an unknown
    // command below exits with 1 through Fail.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string cmd = argv[1];
    // help is accepted as well as --help and -h.
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (cmd == "build") return Build(argc, argv);
    if (cmd == "correct") return Correct(argc, argv);
    if (cmd == "index") {
        if (argc != 3) return Fail("index needs DATADIR");
        return Rebuild(argv[2]);
    }
    if (cmd == "dump") return Dump(argc, argv);
    if (cmd == "list") return List(argc, argv);
    return Fail("unknown command " + cmd + "\n" + kUsage);
}
