// "Norvane.exe install" in seconds, as root in a fresh machine root: the first installation
// (which puts the filter on drive C:) and an installation over it onto the protected drive
// C:. Not in CTest; the command's own pauses (3 s between the service's steps, as the
// product waits) are part of the time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "service/filter/test/driver_support.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;

int Install(const fs::path& center, const fs::path& log) {
    pid_t pid = nvtest::SpawnToFile({center.string(), "install"}, log.string(),
                                    {"PATH=" + nvtest::BuildBinDir().string() + ":/usr/bin:/bin"});
    return nvtest::WaitExit(pid, 300000);
}

void BM_Install(benchmark::State& state) {
    const bool overProtected = state.range(0) != 0;
    if (!nvfilter::MissingPrerequisite().empty()) {
        state.SkipWithError(nvfilter::MissingPrerequisite().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        nvtest::TempRoot root;
        win::InitMachineRoot();
        fs::permissions(root.path(), fs::perms(0755));
        const fs::path program = *win::DrivePathToHost("C:\\Program Files\\Norvane\\");
        fs::create_directories(program);
        fs::copy_file(nvtest::BuildBinDir() / "Norvane.exe", program / "Norvane.exe");
        nv::WriteString(nv::kValConfigUrl, "");
        const fs::path log = root.path() / "install.log";
        if (overProtected && Install(program / "Norvane.exe", log) != 0) state.SkipWithError("the first install failed");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (Install(program / "Norvane.exe", log) != 0) state.SkipWithError("install failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        nvtest::RunProcess({(nvtest::BuildBinDir() / "nvadm").string(), "sc", "stop", "NV_Service"});
        nvfilter::UnloadDriverAndWait();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Install)->ArgName("over_protected_c")->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
