// Key derivation and lookups over the shipped definition file, with the shipped list's own
// paths (all present) and the same paths under another folder (all absent).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/defs/def_key.h"
#include "common/defs/safe_list.h"
#include "common/sys/system_paths.h"
#include "platform/machine/machine.h"
#include "testing/temp_root.h"

namespace {

const std::vector<std::string>& Paths() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        std::ifstream in(NV_SHIPPED_LIST);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] != '#') out.push_back(line);
        }
        if (out.empty()) {
            std::fprintf(stderr, "no paths in %s\n", NV_SHIPPED_LIST);
            std::exit(1);
        }
        return out;
    }();
    return paths;
}

const nv::TSafeList& Shipped() {
    static const nv::TSafeList& list = [] () -> const nv::TSafeList& {
        static nv::TSafeList l;
        if (!l.LoadFromFile(NV_SHIPPED_DEFS, true)) {
            std::fprintf(stderr, "cannot load %s (build the nv_definitions target)\n", NV_SHIPPED_DEFS);
            std::exit(1);
        }
        return l;
    }();
    return list;
}

void BM_KeyOfNormalized(benchmark::State& state) {
    const auto& paths = Paths();
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string& p = paths[i++ % paths.size()];
        benchmark::DoNotOptimize(nv::KeyOfNormalized(p));
        bytes += p.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_KeyOfNormalized);

void BM_IndexOfKey(benchmark::State& state) {
    const auto& list = Shipped();
    std::vector<nv::DefKey> keys;
    for (const auto& p : Paths()) keys.push_back(nv::KeyOfNormalized(p));
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(list.IndexOf(keys[i++ % keys.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexOfKey);

// The whole lookup of a normalized path: lower-case, hash, binary search. Arg 0: paths in
// the file; arg 1: the same names below a folder the file does not have.
void BM_IndexOfNormalized(benchmark::State& state) {
    const auto& list = Shipped();
    std::vector<std::string> paths = Paths();
    if (state.range(0) == 1) {
        for (auto& p : paths) p.insert(p.find('\\') + 1, "Users\\Public\\Documents\\");
    }
    size_t i = 0;
    int found = 0;
    for (auto _ : state) found += list.IndexOfNormalized(paths[i++ % paths.size()]) >= 0;
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
    state.counters["entries"] = list.Count();
}
BENCHMARK(BM_IndexOfNormalized)->Arg(0)->Arg(1);

// Full paths as the filter reports them, on a fresh default machine root (needs root).
const std::vector<std::string>& DrivePaths() {
    static nvtest::TempRoot root;
    static const std::vector<std::string> paths = [] {
        win::InitMachineRoot();
        nv::ReloadSystemPaths();
        const std::pair<std::string, std::string> folders[] = {
            {"%SYSDIR%\\", "C:\\Windows\\System32\\"},     {"%WINDIR%\\", "C:\\Windows\\"},
            {"%PROGRAMFILES%\\", "C:\\Program Files\\"}, {"%COMMONFILES%\\", "C:\\Program Files\\Common Files\\"},
            {"%SystemDiskRoot%\\", "C:\\"},
        };
        std::vector<std::string> out;
        for (const auto& p : Paths()) {
            for (const auto& [token, folder] : folders) {
                if (p.starts_with(token)) out.push_back(folder + p.substr(token.size()));
            }
        }
        return out;
    }();
    return paths;
}

void BM_KeyOf(benchmark::State& state) {
    const auto& paths = DrivePaths();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(nv::KeyOf(paths[i++ % paths.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyOf);

// The service's whole lookup of a reported path: normalize, lower-case, hash, search.
void BM_IndexOfPath(benchmark::State& state) {
    const auto& list = Shipped();
    const auto& paths = DrivePaths();
    size_t i = 0;
    int found = 0;
    for (auto _ : state) found += list.IndexOf(std::string_view(paths[i++ % paths.size()])) >= 0;
    if (found != static_cast<int>(state.iterations())) state.SkipWithError("a shipped path was not found");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexOfPath);

}  // namespace
