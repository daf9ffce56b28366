// mrgcheck: runs the add-on's data check and loader on a data folder, then checks each URL
// as the add-on does and prints: domain key TAB colour name TAB category mask (0x%04x).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "addon/engine/base/engine_resources.h"
#include "addon/engine/cache/cache_entries.h"
#include "addon/engine/checker/data_check.h"
#include "addon/engine/checker/domain_checker.h"
#include "addon/engine/domain/categories.h"
#include "addon/engine/settings/mconfig.h"
#include "addon/engine/settings/shared_config.h"
#include "addon/engine/wiring/checker_wiring.h"
#include "addon/engine/wiring/mutex.h"
#include "platform/com/com_runtime.h"
#include "platform/toolbar/config_store.h"
#include "platform/toolbar/plugin_server.h"

namespace fs = std::filesystem;

namespace {

// Printed to standard output for --help and to standard error after a usage error.
const char kUsage[] =
    "usage: mrgcheck [--data DATADIR] [--page FILE] URL...\n"
    "  Runs the add-on's data check and loader on DATADIR (default: the folder MRGData beside\n"
    "  this program), then checks each URL as the add-on does. FILE is the page text scored\n"
    "  for URLs the database does not know. One line per URL:\n"
    "    domain key TAB colour name TAB category mask as 0x and four hex digits\n"
    "  A URL whose check fails prints the URL, TAB and '-'; the exit status is then 1.\n";

// Falls back to the current folder when /proc/self/exe cannot be read.
fs::path ProgramFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace

namespace mrgcheck_data {
// Supplies the text registered below as the WFILTER resource.
std::string_view WFilter();
}

int main(int argc, char** argv) {
    fs::path dataDir;
    fs::path pageFile;
    std::vector<std::string> urls;
    // --data and --page take the next argument; a -- option that is unknown or has no value after
    // it ends with status 2, and every other argument is a URL.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if ((a == "--data" || a == "--page") && i + 1 < argc) {
            (a == "--data" ? dataDir : pageFile) = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "mrgcheck: unknown or incomplete option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            urls.push_back(a);
        }
    }
    if (urls.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Without --data the data folder is MRGData beside the program binary.
    if (dataDir.empty()) dataDir = ProgramFolder() / "MRGData";
    std::string pageText;
    if (!pageFile.empty()) {
        std::ifstream in(pageFile, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "mrgcheck: cannot read %s\n", pageFile.c_str());
            return 2;
        }
        // Reads the whole page file as bytes; without --page the page text stays empty.
        pageText.assign(std::istreambuf_iterator<char>(in), {});
    }

    mrg::BuiltInResources resources;
    resources.Add("CONFIG", std::string(mrg::BuiltInConfigText()));
    resources.Add("WFILTER", std::string(mrgcheck_data::WFilter()));
    // The user part joins a fixed prefix with this process's real uid, so every user gets its own
    // cache file names.
    const std::string userPart = "S-1-5-21-0-0-0-" + std::to_string(::getuid());

    // This program hosts the add-on's settings as the toolbar does: the plug-in server object
    // of this process, with the add-on's CONFIG as defaults over the user's own values.
    mrg::InstallDecodeLock();
    // A nonzero cookie is revoked before the program exits.
    const uint32_t hostCookie = win::RegisterPluginServerClassObject();
    win::TPluginConfigStore::Instance().ImportDefaults(mrg::kPluginName, mrg::BuiltInConfigText(), false);
    mrg::MSharedConfigC config;
    config.Refresh();
    {
        // The MConfigC object exists only for the LoadCategoryColours call.
        mrg::MConfigC colours;
        mrg::LoadCategoryColours(colours);
    }
    // The answer caches the add-on keeps in the data folder, when it holds them.
    std::unique_ptr<mrg::MGoogleCacheC> google;
    std::unique_ptr<mrg::MPhisTankCacheC> phishTank;
    std::error_code ec;
    // Each cache is built only when its file exists, and an error from exists counts as absent; a
    // missing cache reaches the adapter as null.
    if (fs::exists(mrg::CacheFileName(dataDir, "g_", userPart), ec))
        google = std::make_unique<mrg::MGoogleCacheC>(dataDir, userPart);
    if (fs::exists(mrg::CacheFileName(dataDir, "p_", userPart), ec))
        phishTank = std::make_unique<mrg::MPhisTankCacheC>(dataDir, userPart);
    mrg::AnswerCachesAdapter caches(google.get(), phishTank.get());
    mrg::MDomainCheckerC checker(&config, &caches);

    mrg::DataCheckSetup check;
    check.dataFolder = dataDir;
    check.resources = &resources;
    // Init runs only after the data check passes; when either fails, ready stays false and every
    // URL prints '-'.
    bool ready = mrg::MRGDataCheck(check);
    if (!ready) {
        std::fprintf(stderr, "mrgcheck: the data check failed for %s (no domain database?)\n", dataDir.c_str());
    } else {
        mrg::CheckerSetup setup = mrg::WiredCheckerSetup(dataDir, userPart, &resources);
        ready = checker.Init(setup);
        if (!ready) std::fprintf(stderr, "mrgcheck: the engine could not load the data in %s\n", dataDir.c_str());
    }

    int status = 0;
    for (const auto& url : urls) {
        uint8_t colour = 0;
        std::unique_ptr<mrg::MDomainDataC> result;
        std::string name;
        // A line is printed only when the engine is ready, CheckDomain succeeds, it gives a
        // result, and the result's colour has a name.
        if (ready && checker.CheckDomain(url, pageText, colour, nullptr, result) && result &&
            mrg::ColourName(result->colour, name)) {
            // The mask is cut to 16 bits and printed with four hex digits: a mask of 65 prints
            // 0x0041.
            std::printf("%s\t%s\t0x%04x\n", result->domain.c_str(), name.c_str(), result->categories & 0xFFFF);
        } else {
            std::printf("%s\t-\n", url.c_str());
            // One failed URL sets status 1, but the remaining URLs are still checked.
            status = 1;
        }
    }
    if (hostCookie) win::CoRevokeClassObject(hostCookie);
    return status;
}
