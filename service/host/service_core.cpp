/*
 * Owns the protection lists, the decision built on them and, once started, the pipe server, all
 * held in one Parts object. The decision shares ownership of the lists. The server is created on
 * the first StartPipeServer and handed to the decision. StopPipeServer takes it back from the
 * decision before stopping it, so the decision never points at a stopped server, and the
 * destructor does the same before the lists and the decision are released.
 */
#include "service/host/service_core.h"

#include "common/log/log.h"
#include "service/decision/filter_decision.h"
#include "service/ipc/rssc_server.h"

namespace nv {

struct MServiceCore::Parts {
    std::shared_ptr<TProtectionLists> lists;
    std::shared_ptr<MFilterDecisionC> decision;
    std::shared_ptr<MRSSCServerC> server;  // worker thread only
};

MServiceCore::MServiceCore(const std::string& programFolder) : parts_(std::make_unique<Parts>()) {
    parts_->lists = std::make_shared<TProtectionLists>(programFolder);
    parts_->decision = std::make_shared<MFilterDecisionC>(parts_->lists);
}

MServiceCore::~MServiceCore() { StopPipeServer(); }

TProtectionLists& MServiceCore::Lists() { return *parts_->lists; }

MFilterDecisionC& MServiceCore::Decision() { return *parts_->decision; }

void MServiceCore::SetWantAnswers(bool want) { parts_->decision->SetWantAnswers(want); }

bool MServiceCore::WantAnswers() const { return parts_->decision->WantAnswers(); }

bool MServiceCore::StartPipeServer(const std::string& pipeName, bool consoleReports) {
    // A later call reuses the existing server and only calls Start again, so the pipe name and
    // console flag of that later call are ignored.
    if (!parts_->server) {
        parts_->server = std::make_shared<MRSSCServerC>(parts_->lists);
        parts_->server->SetConsoleReports(consoleReports);
        parts_->server->SetPipeName(pipeName);
        parts_->decision->SetPipeServer(parts_->server);
    }
    return parts_->server->Start() && parts_->server->IsListening();
}

bool MServiceCore::PipeServerListening() const { return parts_->server && parts_->server->IsListening(); }

void MServiceCore::StopPipeServer() {
    if (!parts_->server) return;
    parts_->decision->SetPipeServer(nullptr);
    parts_->server->Stop();
    parts_->server.reset();
}

void MServiceCore::FreeLists() {
    try {
        // A Free that throws a std::exception is logged and swallowed so the service can go on;
        // exceptions of other types still propagate.
        parts_->lists->Free();
    } catch (const std::exception& e) {
        LogError(std::string("MHCServiceC.Execute freeing the lists: ") + e.what());
    }
}

MServiceCore::FilterLock::FilterLock(MServiceCore& core) : core_(core) {
    core_.Decision().GlobalFilterLock().Lock(0xFFFFFFFFu);
}

MServiceCore::FilterLock::~FilterLock() { core_.Decision().GlobalFilterLock().Unlock(); }

}  // namespace nv
