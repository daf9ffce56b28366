/*
 * Sends the installation report as one HTTP GET on a thread of its own. Start reads the settings
 * and builds the address from the current file versions. It then either marks the report finished
 * at once or launches the thread, and the caller polls WaitFinished and reads Succeeded. Object
 * and thread share a State, so the destructor can cancel and detach a running request.
 */
#include "center/install/install_report.h"

#include <atomic>
#include <chrono>
#include <exception>

#include "common/defs/safe_list.h"
#include "common/http/http_get.h"
#include "common/log/log.h"
#include "common/password/password.h"
#include "common/settings/settings.h"
#include "common/sys/resource.h"

namespace nv {
namespace {

// Lowering is ASCII only, so it never changes a text's length, and positions found in the lowered
// copy fit the original.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string text) {
    for (char& c : text) c = Lower(c);
    return text;
}

// Every occurrence of `placeholder` (letter case ignored) replaced by `value`.
std::string ReplaceNoCase(const std::string& text, const std::string& placeholder, const std::string& value) {
    const std::string lower = LowerText(text);
    const std::string wanted = LowerText(placeholder);
    std::string out;
    size_t from = 0;
    // Matches are found in the lowered copy, but the text between them comes from the original
    // with its case kept. "a%CFG_I%b" with "7" gives "a7b".
    for (size_t at = lower.find(wanted); at != std::string::npos; at = lower.find(wanted, from)) {
        out += text.substr(from, at - from) + value;
        from = at + wanted.size();
    }
    return out + text.substr(from);
}

}  // namespace

// Shared by the object and its thread. The thread writes the atomics and the owner reads them
// without a lock.
struct TInstallHitThr::State {
    THTTPGet request;
    std::atomic<bool> finished{false};
    std::atomic<bool> succeeded{false};
};

InstalledVersions ReadInstalledVersions() {
    InstalledVersions versions{"N/A", "N/A"};
    TFileVersion center;
    if (center.Read(CenterPath())) versions.application = center.VersionText();
    TSafeList definitions;
    if (definitions.LoadFromFile(SystemDataPath(), false)) versions.definitions = definitions.Version();
    return versions;
}

std::string InstallReportAddress(const std::string& configUrl, const std::string& distId, const std::string& userId,
                                 const InstalledVersions& versions, bool install) {
    const std::string report = "APP=" + versions.application + ",BIN_NVDATA=" + versions.definitions +
                               (install ? ",INST=1" : ",UNINST=1");
    std::string address = ReplaceNoCase(configUrl, "%cfg_i%", distId);
    // The user id is lowered before hashing, and the 64-bit hash is printed as a signed number, so
    // it may start with '-'.
    address = ReplaceNoCase(address, "%cfg_u%", std::to_string(static_cast<int64_t>(Hash64(LowerText(userId)))));
    return ReplaceNoCase(address, "%cfg_p%", report);
}

TInstallHitThr::TInstallHitThr(bool install) : install_(install), state_(std::make_shared<State>()) {}

TInstallHitThr::~TInstallHitThr() {
    if (!thread_.joinable()) return;
    // A finished thread is joined. A running one is cancelled and detached, because its lambda
    // holds only the shared State and a copy of install_, never this object.
    if (state_->finished.load()) {
        thread_.join();
    } else {
        Stop();
        thread_.detach();  // it holds its own state and ends with the request
    }
}

void TInstallHitThr::Start() {
    const std::string configUrl = ReadString(kValConfigUrl, "");
    // Marking finished here lets WaitFinished return at once and leaves the destructor no thread.
    // The Installed check applies only to an install, so an uninstall is sent whenever ConfigURL
    // is set.
    if (configUrl.empty() || (install_ && ReadString(kValInstalled, "") == "1")) {
        state_->finished = true;
        return;
    }
    THTTPSettings proxy;
    const bool useProxy = ReadFlag(kValUseProxy);
    if (useProxy) {
        proxy.proxyServer = ReadString(kValProxyServer, "");
        proxy.proxyPort = ReadString(kValProxyPort, "");
        proxy.proxyUser = ReadString(kValProxyUser, "");
    }
    const std::string address = InstallReportAddress(configUrl, ReadString(kValDistId, "1"), InstallationId(),
                                                     ReadInstalledVersions(), install_);
    std::shared_ptr<State> state = state_;
    state->request.SetSettings(useProxy ? &proxy : nullptr);
    state->request.url = address;
    const bool install = install_;
    thread_ = std::thread([state, install] {
        try {
            THTTPTextTarget answer;
            // The target points at the thread's local answer and is cleared before that local
            // ends.
            state->request.target = &answer;
            state->request.Run();
            state->request.target = nullptr;
            const bool got = !answer.Text().empty();
            if (got && install) WriteString(kValInstalled, "1");
            state->succeeded = got;
            LogInfo(std::string("TInstallHitThr ") + (got ? "reported" : "no answer, error ") +
                    (got ? "" : std::to_string(state->request.errorCode)));
        } catch (const std::exception& e) {
            LogError(std::string("TInstallHitThr EXCEPTION ") + e.what());
        }
        // Set also after a caught exception, so a waiter stops polling once the thread has ended.
        state->finished = true;
    });
}

bool TInstallHitThr::WaitFinished(int steps) {
    // Polls every 100 ms, so 21 steps wait at most about 2.1 s. Zero or negative steps only read
    // the current state.
    for (int step = 0; step < steps && !state_->finished.load(); ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return state_->finished.load();
}

void TInstallHitThr::Stop() { state_->request.Cancel(); }

bool TInstallHitThr::Succeeded() const { return state_->succeeded.load(); }

}  // namespace nv
