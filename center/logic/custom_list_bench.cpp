// The Custom page with 10 000 entries: loading the file into the rows the window shows,
// adding one entry and removing one (each followed by the save the page makes). Prints the
// median of several runs of each step. Not a test: run it by hand or from scripts/bench.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "center/logic/custom_list.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 10000;
constexpr int kRuns = 15;

std::string EntryText(int i) {
    std::string folder = "C:\\Users\\bob\\Documents\\Projects\\Project " + std::to_string(i / 50) + "\\";
    return i % 10 == 0 ? folder : folder + "Report number " + std::to_string(i) + ".docx";
}

double Median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

template <typename Step>
double TimeMs(Step step) {
    auto start = Clock::now();
    step();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    nvtest::TempRoot root;
    const fs::path file = root.path() / "USER_NVDATA.TXT";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < kEntries; ++i) out << EntryText(i) << "\r\n";
    }
    std::vector<double> load, add, remove;
    size_t rows = 0;
    for (int run = 0; run < kRuns; ++run) {
        nv::TCustomList list(file.string());
        load.push_back(TimeMs([&] {
            list.Load();
            // What the window reads for each row: name, path, kind and the icon's extension.
            for (const nv::CustomEntry& row : list.entries()) rows += row.name.size() + row.path.size() + row.Extension().size();
        }));
        add.push_back(TimeMs([&] {
            list.Add("C:\\Users\\bob\\new file " + std::to_string(run) + ".txt");
            list.Save(nullptr);
        }));
        remove.push_back(TimeMs([&] {
            list.Remove(EntryText(kEntries / 2 + run));
            list.Save(nullptr);
        }));
    }
    std::printf("custom list of %d entries (median of %d runs, %zu row bytes read):\n", kEntries, kRuns, rows);
    std::printf("  load with rows: %.2f ms\n  add one + save: %.2f ms\n  remove one + save: %.2f ms\n",
                Median(load), Median(add), Median(remove));
    return 0;
}
