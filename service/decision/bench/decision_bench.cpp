// ScanFileName's speed: a decision on an unprotected path (everything before the question:
// the checks, the system definitions of 10 000 entries, the custom lists), and the round trip
// of a question through the pipe to the test tray and back with an immediate answer.
// Needs root (it makes a machine root). Run: bin/nv_service_decision_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/defs/def_file.h"
#include "common/defs/def_key.h"
#include "common/defs/hash32.h"
#include "common/sys/system_paths.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "service/decision/filter_decision.h"
#include "testing/temp_root.h"

// environ is passed to posix_spawn so that the tray inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
// The definitions file and the custom list are written below this folder. Host turns the folder
// into a path on the host.
const std::string kProgramFolder = "C:\\Program Files\\Norvane\\";
const std::string kProtected = "C:\\Data\\protected.txt";
const uint32_t kRootHash = nv::Hash32("S-1-5-18");

// The optional is dereferenced unchecked, so Host is used only for drive paths that map to a host
// path.
fs::path Host(const std::string& drivePath) { return *win::DrivePathToHost(drivePath); }

// One machine root, server, decision and test tray for the whole run.
struct World {
    // The order matters. The root comes before InitMachineRoot and the system paths, and the files
    // are written before the lists are loaded. The server starts before the decision takes it, and
    // the tray is spawned last and awaited.
    World() {
        if (geteuid() != 0) throw std::runtime_error("the benchmark makes a machine root and must run as root");
        root = std::make_unique<nvtest::TempRoot>();
        win::InitMachineRoot();
        nv::ReloadSystemPaths();
        fs::create_directories(Host(kProgramFolder));
        fs::create_directories(Host("C:\\Data"));
        std::ofstream(Host(kProtected)) << "protected";

        std::vector<nv::DefKey> keys;
        // 9999 filler keys plus the protected file make 10 000 definitions.
        for (int i = 0; i < 9999; ++i) {
            keys.push_back(nv::KeyOf("C:\\Windows\\system32\\component" + std::to_string(i) + ".dll"));
        }
        keys.push_back(nv::KeyOf(kProtected));
        nv::WriteFileAtomically(Host(kProgramFolder + "BIN_NVDATA.HCF").string(),
                                nv::EncodeDefFile("1.0.0.001", keys, true));

        lists = std::make_shared<nv::TProtectionLists>(kProgramFolder);
        server = std::make_shared<nv::MRSSCServerC>(lists);
        server->SetPipeName("HCService");
        if (!server->Start()) throw std::runtime_error("the pipe server did not start");
        decision = std::make_unique<nv::MFilterDecisionC>(lists);
        decision->SetPipeServer(server);
        decision->SetWantAnswers(true);

        std::string tray = (nvtest::BuildBinDir() / "nv_testtray").string();
        std::string record = (root->path() / "tray.rec").string();
        std::vector<std::string> args = {tray, "--answer", "protect", "--record", record};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&trayPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + tray);
        }
        // The wait lasts up to 2000 × 5 ms, about 10 s, because ScanFileName asks nobody while no
        // tray is logged in.
        for (int i = 0; i < 2000 && server->LoggedInCount() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (server->LoggedInCount() == 0) throw std::runtime_error("the test tray did not log in");

        // There are 1024 distinct paths, and i & 1023 cycles through them for any iteration count.
        for (int i = 0; i < 1024; ++i) {
            unprotected.push_back("C:\\Users\\someone\\Documents\\Projects\\report" + std::to_string(i) + ".docx");
        }
    }
    // Teardown goes in order. The decision goes first, then the tray is killed and reaped, then
    // the server, and the root last because the files live under it.
    ~World() {
        decision.reset();
        if (trayPid > 0) {
            ::kill(trayPid, SIGKILL);
            ::waitpid(trayPid, nullptr, 0);
        }
        server.reset();
        root.reset();
    }
    // Folders are written as "C:\CustomN\" lines and files under C:\Custom, each line ending in
    // CRLF. The user lists are then reloaded so the next scans see them.
    void SetCustomList(int folders, int files) {
        std::string text;
        for (int i = 0; i < folders; ++i) text += "C:\\Custom" + std::to_string(i) + "\\\r\n";
        for (int i = 0; i < files; ++i) text += "C:\\Custom\\file" + std::to_string(i) + ".txt\r\n";
        std::ofstream(Host(kProgramFolder + "USER_NVDATA.TXT"), std::ios::trunc) << text;
        lists->LoadUserDBLists();
    }

    std::unique_ptr<nvtest::TempRoot> root;
    std::shared_ptr<nv::TProtectionLists> lists;
    std::shared_ptr<nv::MRSSCServerC> server;
    std::unique_ptr<nv::MFilterDecisionC> decision;
    pid_t trayPid = -1;
    std::vector<std::string> unprotected;
};

World& TheWorld() {
    static World world;
    return world;
}

void RunUnprotected(benchmark::State& state, World& w) {
    const pid_t pid = getpid();
    std::size_t i = 0;
    int denied = 0;
    for (auto _ : state) {
        // ScanFileName returns true to deny, so the sum must stay 0 for unprotected paths.
        denied += w.decision->ScanFileName(w.unprotected[i++ & 1023], pid, kRootHash, nv::kActionOpenForWriting);
    }
    if (denied != 0) state.SkipWithError("an unprotected path was denied");
    state.SetItemsProcessed(state.iterations());
}

// The common case: no custom list.
void BM_ScanUnprotected(benchmark::State& state) {
    World& w = TheWorld();
    w.SetCustomList(0, 0);
    RunUnprotected(state, w);
}
BENCHMARK(BM_ScanUnprotected);

// With custom folders and files, which need to know whether the path is a folder.
void BM_ScanUnprotectedWithCustomList(benchmark::State& state) {
    World& w = TheWorld();
    w.SetCustomList(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)));
    RunUnprotected(state, w);
    // The list is cleared so that later benchmarks run without it.
    w.SetCustomList(0, 0);
}
BENCHMARK(BM_ScanUnprotectedWithCustomList)->Arg(10)->Arg(100);

// A protected file: the question goes through the pipe to the tray, which answers at once.
void BM_QuestionRoundTrip(benchmark::State& state) {
    World& w = TheWorld();
    const pid_t pid = getpid();
    int allowed = 0;
    for (auto _ : state) {
        // The tray answers "protect", so each call should deny, and every false counts as allowed.
        allowed += !w.decision->ScanFileName(kProtected, pid, kRootHash, nv::kActionDelete);
    }
    if (allowed != 0) state.SkipWithError("a question was not answered with protect");
    state.SetItemsProcessed(state.iterations());
}
// The benchmark runs a fixed 100 iterations in milliseconds of real time, because each round trip
// waits on another process.
BENCHMARK(BM_QuestionRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace
