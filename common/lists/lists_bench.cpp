// The lookups of the decision path with 10 000 entries each: the custom-list lookup
// (FindInUserDB) for a listed file, a file below a listed folder and an unlisted file, and
// the user-taught process lookup for a hit, an unknown process and an extension not allowed.
// BM_FindInUserDB_PlainSearch is the same custom-list lookup done by searching the path for
// every folder entry in turn, for comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/defs/hash32.h"
#include "common/lists/user_data_file.h"
#include "common/lists/user_db_lists.h"
#include "common/lists/user_safe_process_list.h"

namespace {

constexpr int kEntries = 10000;

std::string FilePath(int i) {
    return "C:\\Users\\Someone\\Documents\\Projects\\P" + std::to_string(i % 97) + "\\Report " + std::to_string(i) + ".doc";
}
std::string FolderPath(int i) { return "D:\\Archive\\Year " + std::to_string(i % 31) + "\\Box " + std::to_string(i) + "\\"; }

// Half files, half folders: 10 000 entries in all.
const nv::TUserDBLists& UserDB() {
    static const auto lists = [] {
        std::vector<std::string> entries;
        for (int i = 0; i < kEntries / 2; ++i) {
            entries.push_back(FilePath(i));
            entries.push_back(FolderPath(i));
        }
        auto parsed = nv::ParseUserDataFile(nv::FormatUserDataFile(entries));
        return std::make_unique<nv::TUserDBLists>(std::move(parsed.files), std::move(parsed.folders));
    }();
    return *lists;
}

void FindCases(benchmark::State& state, const std::vector<std::string>& paths, bool expectFound) {
    const auto& lists = UserDB();
    size_t i = 0;
    for (auto _ : state) {
        const int found = lists.FindInUserDB(paths[i++ % paths.size()], false);
        if ((found >= 0) != expectFound) state.SkipWithError("unexpected lookup result");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<std::string> Lowered(std::vector<std::string> paths) {
    for (auto& p : paths) p = nv::AnsiLowerCase(p);  // the caller passes lower-cased paths
    return paths;
}

void BM_FindInUserDB_ListedFile(benchmark::State& state) {
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) paths.push_back(FilePath(i * 5));
    FindCases(state, Lowered(paths), true);
}
BENCHMARK(BM_FindInUserDB_ListedFile);

void BM_FindInUserDB_FileBelowFolder(benchmark::State& state) {
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) paths.push_back(FolderPath(i * 5) + "Scans\\page " + std::to_string(i) + ".tif");
    FindCases(state, Lowered(paths), true);
}
BENCHMARK(BM_FindInUserDB_FileBelowFolder);

void BM_FindInUserDB_Unlisted(benchmark::State& state) {
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) {
        paths.push_back("C:\\Users\\Someone\\AppData\\Local\\Temp\\cache\\item " + std::to_string(i) + ".tmp");
    }
    FindCases(state, Lowered(paths), false);
}
BENCHMARK(BM_FindInUserDB_Unlisted);

// For comparison: the lookup as a search of the path for each folder entry in turn.
void BM_FindInUserDB_PlainSearch_Unlisted(benchmark::State& state) {
    const auto& lists = UserDB();
    const std::string path = nv::AnsiLowerCase("C:\\Users\\Someone\\AppData\\Local\\Temp\\cache\\item 1.tmp");
    for (auto _ : state) {
        int found = -1;
        for (size_t i = 0; i < lists.Folders().size() && found < 0; ++i) {
            if (path.find(lists.Folders()[i]) != std::string::npos) found = static_cast<int>(i);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindInUserDB_PlainSearch_Unlisted);

std::string ProcessPath(int i) { return "C:\\Program Files\\Vendor " + std::to_string(i % 53) + "\\App" + std::to_string(i) + ".exe"; }

const nv::TUserSafeProcessList& UserProcs() {
    static const auto list = [] {
        auto l = std::make_unique<nv::TUserSafeProcessList>("unused");
        std::vector<nv::UserProcEntry> entries;
        for (int i = 0; i < kEntries; ++i) entries.push_back({ProcessPath(i), ".doc,.txt,.Xls,.rtf,"});
        if (!l->LoadFromBytes(nv::FormatUserProcsFile(entries), "benchmark")) std::abort();
        return l;
    }();
    return *list;
}

void ProcCases(benchmark::State& state, const char* prefix, const char* extension, bool expectFound) {
    const auto& list = UserProcs();
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) paths.push_back(std::string(prefix) + ProcessPath(i * 10).substr(3));
    size_t i = 0;
    for (auto _ : state) {
        const int found = list.IndexOf(paths[i++ % paths.size()], extension);
        if ((found >= 0) != expectFound) state.SkipWithError("unexpected lookup result");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UserSafeProcessList_IndexOf_Hit(benchmark::State& state) { ProcCases(state, "c:\\", ".XLS", true); }
BENCHMARK(BM_UserSafeProcessList_IndexOf_Hit);
void BM_UserSafeProcessList_IndexOf_UnknownProcess(benchmark::State& state) { ProcCases(state, "E:\\", ".doc", false); }
BENCHMARK(BM_UserSafeProcessList_IndexOf_UnknownProcess);
void BM_UserSafeProcessList_IndexOf_OtherExtension(benchmark::State& state) { ProcCases(state, "C:\\", ".exe", false); }
BENCHMARK(BM_UserSafeProcessList_IndexOf_OtherExtension);

// Two threads at once, as the service's two filter threads would look up.
void BM_UserSafeProcessList_IndexOf_TwoThreads(benchmark::State& state) { ProcCases(state, "C:\\", ".txt", true); }
BENCHMARK(BM_UserSafeProcessList_IndexOf_TwoThreads)->Threads(2);

}  // namespace
