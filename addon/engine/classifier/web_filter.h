// The page classifier: word statistics of two classes of web pages (0 ordinary, 1
// pornography) from "wfilter.dat", and a score in [0, 1] for a page text that combines the
// probabilities of the page's most decisive words. The domain checker counts a score above
// kPornScoreBound as pornography.
//
// Thread safety: after Load the classifier is only read, and any number of threads may call
// Check(text) at once. Learn and Save are for the trainer and must not run beside Check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mrg {

inline constexpr double kPornScoreBound = 0.6;
// Only a score above the bound counts; exactly 0.6 does not.
inline bool IsPornScore(double score) { return score > kPornScoreBound; }
// Words of this many characters or fewer are not looked at.
inline constexpr size_t kMaxIgnoredWordLength = 3;
// How many of the most decisive words a score combines.
inline constexpr size_t kDecisiveWords = 30;

struct TWordInfo {
    std::string text;  // empty when loaded from the file
    uint32_t hash = 0;
    uint32_t count0 = 0;  // occurrences in the class-0 pages
    uint32_t count1 = 0;  // occurrences in the class-1 pages
};

// Calls onWord(word, hash) for every word of the text longer than three characters, with the
// Hash32 of its lower-cased form. Words are the runs of bytes outside the separator set
// (TAB, LF, CR, space, the digits and "!#$%&'()+,-./:;<=>?[\]_).
void ForEachClassifierWord(std::string_view text,
                           const std::function<void(std::string_view, uint32_t)>& onWord);

class TWebFilter {
public:
    // Reads "wfilter.dat"; on any fault logs the reason, keeps the words it had before and
    // returns false.
    bool Load(const std::filesystem::path& file);
    // The same from bytes in memory; sourceName names them in log lines.
    bool LoadFromBytes(std::string bytes, const std::string& sourceName);

    // The score of a page text; 0 when no word of the text is decisive.
    double Check(std::string_view text) const;
    // As the add-on's interface has it: with learn, the text first counts as one page of
    // class classIndex (0 or 1).
    double Check(std::string_view text, int classIndex, bool learn);

    // Counts every word occurrence of the text in the class and the text as one page. Each
    // call rebuilds the word list; a trainer of many pages counts apart and calls
    // SetStatistics once.
    void Learn(std::string_view text, int classIndex);
    // Replaces the statistics; words are sorted by hash here, and words of one hash merged.
    void SetStatistics(uint32_t pages0, uint32_t pages1, std::vector<TWordInfo> words);
    // Writes the statistics in the file format Load reads.
    bool Save(const std::filesystem::path& file) const;
    std::string SaveToBytes() const;

    uint32_t PageCount(int classIndex) const { return classIndex == 0 ? pages0_ : pages1_; }
    size_t WordCount() const { return words_.size(); }
    // The entry of a hash, or nullptr.
    const TWordInfo* Find(uint32_t hash) const;

    // Drops words for which keep returns false (the trainer's pruning).
    void Prune(const std::function<bool(const TWordInfo&)>& keep);

private:
    // The per-word probability f of an entry (Check's step 3).
    double WordProbability(const TWordInfo& w) const;
    void RebuildIndex();

    uint32_t pages0_ = 0;
    uint32_t pages1_ = 0;
    std::vector<TWordInfo> words_;   // sorted by hash, ascending
    std::vector<uint32_t> hashes_;   // words_[i].hash, kept apart for a compact search
};

}  // namespace mrg
