// wfilter-train: counts the words of labelled page texts and writes the page classifier's
// file "wfilter.dat". See --help.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "addon/engine/classifier/web_filter.h"
#include "common/defs/hash32.h"

namespace {

// Trains the page classifier. Each class's files are split on form feeds into pages, and each
// page's words are hashed through ForEachClassifierWord. Occurrences per class and class-0 page
// presence are tallied per hash, and non-empty pages are counted per class. Rare words and
// everyday class-0 words are then dropped, and the page counts and remaining words are saved
// through TWebFilter. It exits with 0 on success, 1 when a read or write fails and 2 on bad
// arguments.
constexpr char kUsage[] =
    "usage: wfilter-train [options] --class0 FILE... --class1 FILE... -o OUT\n"
    "\n"
    "Writes the page classifier file (wfilter.dat) from labelled page texts.\n"
    "\n"
    "  --class0 FILE        ordinary pages; pages in a file are separated by form feeds\n"
    "  --class1 FILE        pornography pages, likewise (both options may repeat)\n"
    "  -o, --output OUT     the file to write\n"
    "  --min-count N        keep only words seen at least N times in all pages (default 1)\n"
    "  --common-share F     drop words that occur in at least this share of the class-0\n"
    "                       pages and are not more frequent in class 1 than in class 0\n"
    "                       (default 0.05; 1 keeps them): such everyday words say nothing\n"
    "                       when the class-1 texts are phrase lists rather than whole pages\n"
    "  --help               this text\n";

// c0 and c1 count every occurrence across the pages of each class; pages0 counts each class-0 page
// at most once.
struct Counts {
    uint32_t c0 = 0, c1 = 0;
    uint32_t pages0 = 0;  // class-0 pages that hold the word
};

// Reads the whole file in binary. An empty file succeeds with an empty string, and only an open
// failure or a stream error returns false.
bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs[2];
    std::string output;
    uint32_t minCount = 1;
    double commonShare = 0.05;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A missing value ends the program with status 2 straight from inside the loop.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "wfilter-train: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--class0") {
            inputs[0].push_back(value());
        } else if (a == "--class1") {
            inputs[1].push_back(value());
        } else if (a == "-o" || a == "--output") {
            output = value();
        } else if (a == "--min-count") {
            // No check is made: text that is not a number gives 0, which keeps every word.
            minCount = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (a == "--common-share") {
            commonShare = std::strtod(value().c_str(), nullptr);
        } else {
            std::fprintf(stderr, "wfilter-train: unknown argument %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // Both classes need at least one file, because the rates below divide by each class's page
    // count.
    if (output.empty() || inputs[0].empty() || inputs[1].empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    std::unordered_map<uint32_t, Counts> counts;
    uint32_t pages[2] = {0, 0};
    for (int cls = 0; cls < 2; ++cls) {
        for (const auto& path : inputs[cls]) {
            std::string text;
            if (!ReadFile(path, text)) {
                std::fprintf(stderr, "wfilter-train: cannot read %s\n", path.c_str());
                return 1;
            }
            size_t start = 0;
            // Using <= gives a trailing form feed an empty last page. "a\fb\f" yields "a", "b" and
            // "", and only the first two count, since an empty page sets no word.
            while (start <= text.size()) {
                size_t end = text.find('\f', start);
                if (end == std::string::npos) end = text.size();
                std::string_view page(text.data() + start, end - start);
                start = end + 1;
                bool any = false;
                // Reset for each page, so a word repeated in one class-0 page adds 1 to pages0.
                std::unordered_map<uint32_t, bool> inPage;
                mrg::ForEachClassifierWord(page, [&](std::string_view, uint32_t hash) {
                    Counts& c = counts[hash];
                    ++(cls == 0 ? c.c0 : c.c1);
                    if (cls == 0 && !inPage[hash]) {
                        inPage[hash] = true;
                        ++c.pages0;
                    }
                    any = true;
                });
                if (any) ++pages[cls];  // a training pass adds one page per text it counts
            }
        }
    }

    std::vector<mrg::TWordInfo> words;
    size_t droppedRare = 0, droppedCommon = 0;
    for (const auto& [hash, c] : counts) {
        // The sum is widened to 64 bits so two large counts cannot wrap. With minCount 2, a word
        // seen once is dropped.
        if (static_cast<uint64_t>(c.c0) + c.c1 < minCount) {
            ++droppedRare;
            continue;
        }
        double rate0 = pages[0] ? static_cast<double>(c.c0) / pages[0] : 0.0;
        double rate1 = pages[1] ? static_cast<double>(c.c1) / pages[1] : 0.0;
        // With 100 class-0 pages and share 0.05, a word in 5 or more of them with c0=40 (0.4 per
        // page) is dropped if class 1 has 20 pages and c1=6 (0.3 per page), but kept if c1=10 (0.5
        // per page).
        if (pages[0] > 0 && c.pages0 >= commonShare * pages[0] && rate1 <= rate0) {
            ++droppedCommon;
            continue;
        }
        words.push_back({{}, hash, c.c0, c.c1});
    }
    mrg::TWebFilter filter;
    // The page totals count only non-empty pages, matching how the words were tallied.
    filter.SetStatistics(pages[0], pages[1], std::move(words));
    if (!filter.Save(output)) {
        std::fprintf(stderr, "wfilter-train: cannot write %s\n", output.c_str());
        return 1;
    }
    std::printf("%s: %u class-0 pages, %u class-1 pages, %zu words (dropped %zu rare, %zu common)\n",
                output.c_str(), pages[0], pages[1], filter.WordCount(), droppedRare, droppedCommon);
    return 0;
}
