// The domain database and checker at one million domains, in index-only mode:
//   BM_BuildIndex     reading 100 data files and writing index.dat (Load(true))
//   BM_LoadIndex      loading index.dat (target: under 100 ms); reports bytes per domain
//   BM_Find           MDomainDatabaseC::Find of known and unknown names
//   BM_UnorderedMap   std::unordered_map<std::string, uint16_t> lookup of the same names
//   BM_CheckDomain    MDomainCheckerC::CheckDomain of URLs, without page text; in the same
//                     run it times a std::unordered_map lookup of each URL's domain key and
//                     reports both in thread CPU time: check_ns, map_ns and check_vs_map
// The data is generated at start in a temporary folder (a few seconds) and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <unordered_map>

#include "addon/engine/base/engine_resources.h"
#include "addon/engine/checker/domain_checker.h"
#include "addon/engine/database/domain_database.h"
#include "addon/engine/database/domain_file_writer.h"

namespace fs = std::filesystem;
using namespace mrg;

namespace {

constexpr size_t kDomains = 1000000;

struct Data {
    fs::path folder;  // the MRGData folder
    std::vector<DomainListEntry> entries;
    std::vector<std::string> probes;  // half known, half unknown, upper case
    Data() {
        char pattern[] = "/tmp/mrg_database_bench.XXXXXX";
        folder = fs::path(::mkdtemp(pattern)) / "MRGData";
        std::mt19937_64 gen(42);
        const char* tlds[] = {"com", "net", "org", "co.uk", "de", "info", "ru", "io"};
        entries.reserve(kDomains);
        for (size_t i = 0; i < kDomains; ++i) {
            std::string name = "site" + std::to_string(gen() % 100000000) + "-" + std::to_string(i) + "." + tlds[i % 8];
            entries.push_back({name, static_cast<uint16_t>(1u << (gen() % 11))});
        }
        WriteDomainFiles(folder / "domains", entries, "20240101");
        for (size_t i = 0; i < 4096; ++i) {
            std::string n = i % 2 ? entries[gen() % kDomains].name : "unknown" + std::to_string(i) + ".com";
            for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            probes.push_back(n);
        }
        MDomainDatabaseC db(folder / "domains");
        db.Load(true);
    }
    ~Data() {
        std::error_code ec;
        fs::remove_all(folder.parent_path(), ec);
    }
};

Data& TheData() {
    static Data data;
    return data;
}

// The domains as upper-case keys (the form the checker extracts), with their masks.
const std::unordered_map<std::string, uint16_t>& TheMap() {
    static const std::unordered_map<std::string, uint16_t> map = [] {
        std::unordered_map<std::string, uint16_t> m;
        m.reserve(kDomains);
        for (const auto& e : TheData().entries) {
            std::string n = e.name;
            for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            m.emplace(std::move(n), e.categories);
        }
        return m;
    }();
    return map;
}

// CPU time of this thread, in nanoseconds.
double ThreadNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void BM_BuildIndex(benchmark::State& state) {
    Data& d = TheData();
    for (auto _ : state) {
        MDomainDatabaseC db(d.folder / "domains");
        if (!db.Load(true)) state.SkipWithError("Load(true) failed");
        benchmark::DoNotOptimize(db.Count());
    }
    state.counters["domains"] = kDomains;
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadIndex(benchmark::State& state) {
    Data& d = TheData();
    double perDomain = 0;
    for (auto _ : state) {
        MDomainDatabaseC db(d.folder / "domains");
        if (!db.Load(false) || !db.LoadedFromIndex()) state.SkipWithError("Load(false) failed");
        perDomain = static_cast<double>(db.MemoryBytes()) / static_cast<double>(db.Count());
    }
    state.counters["bytes_per_domain"] = perDomain;
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond);

void BM_Find(benchmark::State& state) {
    Data& d = TheData();
    MDomainDatabaseC db(d.folder / "domains");
    db.Load(false);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        int32_t r = db.Find(d.probes[i++ & 4095]);
        found += r >= 0;
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Find);

void BM_UnorderedMap(benchmark::State& state) {
    Data& d = TheData();
    const auto& map = TheMap();
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(d.probes[i++ & 4095]);
        benchmark::DoNotOptimize(it);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UnorderedMap);

void BM_CheckDomain(benchmark::State& state) {
    Data& d = TheData();
    BuiltInResources resources;
    CheckerSetup setup;
    setup.dataFolder = d.folder;
    setup.resources = &resources;
    MDomainCheckerC checker;
    if (!checker.Init(setup)) {
        state.SkipWithError("Init failed");
        return;
    }
    std::vector<std::string> urls;
    for (const auto& p : d.probes) urls.push_back("http://www." + p + "/index.html?q=1");
    const auto& map = TheMap();
    size_t i = 0;
    const double checkStart = ThreadNs();
    for (auto _ : state) {
        uint8_t colour;
        std::unique_ptr<MDomainDataC> result;
        bool ok = checker.CheckDomain(urls[i++ & 4095], {}, colour, nullptr, result);
        benchmark::DoNotOptimize(ok);
    }
    const double checkNs = (ThreadNs() - checkStart) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));

    // The same keys through a plain hash map, as many lookups, right after.
    const size_t lookups = static_cast<size_t>(state.iterations());
    size_t found = 0;
    const double mapStart = ThreadNs();
    for (size_t k = 0; k < lookups; ++k) {
        auto it = map.find(d.probes[k & 4095]);
        found += it != map.end();
        benchmark::DoNotOptimize(it);
    }
    const double mapNs = (ThreadNs() - mapStart) / static_cast<double>(lookups);
    benchmark::DoNotOptimize(found);
    state.counters["check_ns"] = checkNs;
    state.counters["map_ns"] = mapNs;
    state.counters["check_vs_map"] = mapNs > 0 ? checkNs / mapNs : 0;
}
BENCHMARK(BM_CheckDomain);

}  // namespace
