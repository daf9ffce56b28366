/*
 * Implements a two-class page classifier. Its statistics are per-class page totals plus, for each
 * word, a hash and two class counts; the code scores texts against them, learns from texts, and
 * loads and saves them through the segmented data file. ScanWords splits a text, drops separators
 * and short words, and hashes each word without regard to letter case. The hashes are then found
 * by binary search in hashes_, a copy of the word hashes in the same ascending order as words_.
 * Every path that changes words_ leaves it sorted by hash and ends with RebuildIndex, which Find
 * and Check depend on.
 */
#include "addon/engine/classifier/web_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "addon/engine/base/engine_log.h"
#include "addon/engine/classifier/data_source.h"
#include "common/defs/hash32.h"

namespace mrg {
namespace {

constexpr uint32_t kHashMultiplier = 0x5517E877u;
constexpr char kFileName[] = "ddd";
constexpr uint16_t kFileVersion = 1;
// Word entries larger than this many are not believed (the shipped file has ~100 000).
constexpr uint32_t kMaxWords = 16u * 1024 * 1024;

// Bytes that end a word are whitespace, the listed ASCII punctuation and the digits. Letters,
// unlisted punctuation such as '*', and every byte from 0x80 up are word characters, so UTF-8
// sequences stay inside words.
constexpr std::array<bool, 256> MakeSeparators() {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("\t\n\r \"!#$%&'()+,-./:;<=>?[\\]_0123456789")) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> kSeparator = MakeSeparators();

// Only A-Z are folded here; every other byte passes through unchanged.
constexpr std::array<unsigned char, 256> MakeAsciiLower() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return t;
}
constexpr std::array<unsigned char, 256> kAsciiLower = MakeAsciiLower();

// Splits the text and calls onWord(word, hash) for the words that count. Characters are
// counted as UTF-8 code points (continuation bytes do not count), so a word of three
// Cyrillic letters is short like a word of three Latin ones.
template <typename F>
void ScanWords(std::string_view text, F&& onWord) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const uint32_t* table = nv::Hash32Table();
    while (p < end) {
        while (p < end && kSeparator[*p]) ++p;
        const auto* start = p;
        // The hash starts at 1 and, for each ASCII byte, multiplies and mixes in the table value
        // of its lower-cased form. A word with any non-ASCII byte discards this value and is
        // hashed whole by Hash32Lower.
        uint32_t h = 1;
        size_t chars = 0;
        bool ascii = true;
        while (p < end && !kSeparator[*p]) {
            unsigned char c = *p++;
            if (c >= 0x80) {
                ascii = false;
                // Only bytes that start a code point are counted: a two-byte letter adds 1 for its
                // lead byte and 0 for its continuation byte.
                chars += (c & 0xC0) != 0x80;
            } else {
                ++chars;
                h = (h * kHashMultiplier) ^ table[kAsciiLower[c]];
            }
        }
        // Words of up to kMaxIgnoredWordLength characters never reach the callback. A word of
        // three two-byte letters has six bytes but chars = 3.
        if (chars <= kMaxIgnoredWordLength) continue;
        std::string_view word(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
        if (!ascii) h = nv::Hash32Lower(word);
        onWord(word, h);
    }
}

// A small set of entry numbers for one Check call.
class IndexSet {
public:
    // Open addressing with linear probing over a power-of-two table. The table grows before it
    // would be more than half full, so a search always reaches either the value or an empty slot.
    bool Insert(uint32_t v) {
        // The first insert grows the table from 0 to 64 slots. The 33rd insert grows it to 128,
        // because 33 * 2 > 64.
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = (v * 0x9E3779B1u) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == kEmpty) {
                slots_[i] = v;
                ++count_;
                return true;
            }
            if (slots_[i] == v) return false;
        }
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    void Grow() {
        std::vector<uint32_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, kEmpty);
        // The count restarts at zero because re-inserting the old values counts them again.
        count_ = 0;
        for (uint32_t v : old) {
            if (v != kEmpty) Insert(v);
        }
    }
    std::vector<uint32_t> slots_;
    size_t count_ = 0;
};

std::string FormatFixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

void ForEachClassifierWord(std::string_view text,
                           const std::function<void(std::string_view, uint32_t)>& onWord) {
    // Lets other code split and hash text exactly as scoring does, so counts made elsewhere match
    // Check's lookups.
    ScanWords(text, onWord);
}

bool TWebFilter::Load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        LogError("TWebFilter.Load cannot open " + file.string());
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() is tested, because reaching the end of the file is the normal way this read
    // stops.
    if (in.bad()) {
        LogError("TWebFilter.Load cannot read " + file.string());
        return false;
    }
    return LoadFromBytes(std::move(bytes), file.string());
}

bool TWebFilter::LoadFromBytes(std::string bytes, const std::string& sourceName) {
    try {
        MDataSourceReader reader(std::move(bytes), sourceName);
        std::string name;
        uint16_t version = 0;
        reader.ReadFileHeader(name, version);
        reader.BeginSegment(name, version);
        // The segment body holds two page totals, then the entry count, then 12-byte entries of
        // hash, count0 and count1.
        uint32_t pages0 = reader.ReadU32();
        uint32_t pages1 = reader.ReadU32();
        uint32_t count = reader.ReadU32();
        // Each entry is 12 bytes; a count the segment cannot hold is refused before any
        // memory is taken for it.
        if (count > kMaxWords || static_cast<uint64_t>(count) * 12 > reader.Remaining()) {
            throw EDataSource("ERROR - reading beyond segment");
        }
        std::vector<TWordInfo> words(count);
        for (auto& w : words) {
            w.hash = reader.ReadU32();
            w.count0 = reader.ReadU32();
            w.count1 = reader.ReadU32();
        }
        // Fails unless the entries end exactly at the segment's stated length, so extra bytes
        // inside the segment are refused.
        reader.EndSegment();
        // The score's binary search needs the order the format promises.
        for (size_t i = 1; i < words.size(); ++i) {
            // The test is strict, so a repeated hash is refused as well as a descending pair.
            if (words[i - 1].hash >= words[i].hash) {
                throw EDataSource("ERROR - word list not sorted at entry " + std::to_string(i));
            }
        }
        // Members change only here, after every check, so a refused file leaves the previous
        // statistics in place.
        pages0_ = pages0;
        pages1_ = pages1;
        words_ = std::move(words);
        RebuildIndex();
        LogInfo("TWebFilter.Load " + sourceName + " pages=" + std::to_string(pages0_) + "/" +
                    std::to_string(pages1_) + " words=" + std::to_string(words_.size()));
        return true;
    } catch (const std::exception& e) {
        LogError(std::string(e.what()) + " (TWebFilter.Load " + sourceName + ")");
        return false;
    }
}

void TWebFilter::RebuildIndex() {
    // Must run after every change to words_. Find and Check search hashes_ and use the found
    // position as an index into words_.
    hashes_.resize(words_.size());
    for (size_t i = 0; i < words_.size(); ++i) hashes_[i] = words_[i].hash;
}

const TWordInfo* TWebFilter::Find(uint32_t hash) const {
    auto it = std::lower_bound(hashes_.begin(), hashes_.end(), hash);
    if (it == hashes_.end() || *it != hash) return nullptr;
    return &words_[static_cast<size_t>(it - hashes_.begin())];
}

double TWebFilter::WordProbability(const TWordInfo& w) const {
    // A class without pages gives no rate rather than a division by zero.
    double r1 = pages1_ ? std::min(1.0, static_cast<double>(w.count1) / pages1_) : 0.0;
    double r0 = pages0_ ? std::min(1.0, static_cast<double>(w.count0) / pages0_) : 0.0;
    // p is the class-1 share of the two rates. When both rates are zero, including when neither
    // class has pages, p is 0.5.
    double p = (r0 + r1) == 0.0 ? 0.5 : r1 / (r0 + r1);
    double n = static_cast<double>(w.count0) + static_cast<double>(w.count1);
    // Pulls p towards 0.5 by the word's total count. With n = 9 and p = 1, f = 9.5 / 10 = 0.95;
    // with n = 1 and p = 1, f is only 0.75.
    return (n * p + 0.5) / (n + 1.0);
}

double TWebFilter::Check(std::string_view text) const {
    LogInfo("TWebfilter.Check.Begin");
    struct Kept {
        double f;
        double weight;  // |0.5 - f|
    };
    std::vector<Kept> kept;
    IndexSet seen;
    ScanWords(text, [&](std::string_view, uint32_t hash) {
        auto it = std::lower_bound(hashes_.begin(), hashes_.end(), hash);
        if (it == hashes_.end() || *it != hash) return;  // unknown words have f = 0.5
        auto index = static_cast<uint32_t>(it - hashes_.begin());
        double f = WordProbability(words_[index]);
        double weight = std::fabs(0.5 - f);
        // Words with f from 0.49 to 0.51 are dropped before the dedup, so they never take one of
        // the decisive places.
        if (weight <= 0.01) return;
        if (!seen.Insert(index)) return;  // each entry counts once per text
        kept.push_back({f, weight});
    });

    // Selection sort, largest weight first; only the first m places are needed. For each
    // place the first largest of the rest is swapped in, which decides ties.
    size_t m = std::min(kDecisiveWords, kept.size());
    for (size_t i = 0; i < m; ++i) {
        size_t best = i;
        for (size_t j = i + 1; j < kept.size(); ++j) {
            if (kept[j].weight > kept[best].weight) best = j;
        }
        std::swap(kept[i], kept[best]);
    }

    // Without any decisive word the score is 0, not the 0.5 of an undecided text.
    double score = 0.0;
    if (m > 0) {
        double prodNot = 1.0, prod = 1.0;
        for (size_t i = 0; i < m; ++i) {
            prodNot *= 1.0 - kept[i].f;
            prod *= kept[i].f;
        }
        // P and Q are one minus the geometric means of 1 - f and of f. For one word with f = 0.95,
        // P = 0.95 and Q = 0.05.
        double P = 1.0 - std::pow(prodNot, 1.0 / static_cast<double>(m));
        double Q = 1.0 - std::pow(prod, 1.0 / static_cast<double>(m));
        // S lies between -1 and 1 and is mapped onto 0..1. With P = 0.95 and Q = 0.05, S = 0.9 and
        // the score is 0.95.
        double S = (P + Q) > 0.0 ? (P - Q) / (P + Q) : 0.0;
        score = (1.0 + S) / 2.0;
        LogInfo("All score: " + FormatFixed(S, 4));
    }
    LogInfo("TWebfilter.Check.End " + FormatFixed(score, 4));
    return score;
}

double TWebFilter::Check(std::string_view text, int classIndex, bool learn) {
    if (learn) Learn(text, classIndex);
    // The score uses statistics that already include the text just learned.
    return static_cast<const TWebFilter&>(*this).Check(text);
}

void TWebFilter::Learn(std::string_view text, int classIndex) {
    if (classIndex != 0 && classIndex != 1) {
        LogError("TWebFilter.Learn bad class " + std::to_string(classIndex));
        return;
    }
    struct Counts {
        uint32_t c0 = 0, c1 = 0;
        std::string text;
    };
    // Each call copies every existing entry into a map keyed by hash, so words with equal hashes
    // share one entry.
    std::unordered_map<uint32_t, Counts> counts;
    for (const auto& w : words_) counts[w.hash] = {w.count0, w.count1, w.text};
    // Counts stop at UINT32_MAX instead of wrapping to 0.
    auto bump = [](uint32_t& v) {
        if (v != UINT32_MAX) ++v;
    };
    ScanWords(text, [&](std::string_view word, uint32_t hash) {
        Counts& c = counts[hash];
        // An entry without text, whether new or loaded from a file, takes the first spelling seen,
        // lower-cased.
        if (c.text.empty()) c.text = nv::AnsiLowerCase(word);
        bump(classIndex == 0 ? c.c0 : c.c1);
    });
    // One page is added per call, whatever the number of words.
    bump(classIndex == 0 ? pages0_ : pages1_);
    words_.clear();
    words_.reserve(counts.size());
    for (auto& [hash, c] : counts) words_.push_back({std::move(c.text), hash, c.c0, c.c1});
    // The map yields entries in no defined order, and Find and Check need ascending hashes.
    std::sort(words_.begin(), words_.end(),
              [](const TWordInfo& a, const TWordInfo& b) { return a.hash < b.hash; });
    RebuildIndex();
}

void TWebFilter::SetStatistics(uint32_t pages0, uint32_t pages1, std::vector<TWordInfo> words) {
    std::sort(words.begin(), words.end(),
              [](const TWordInfo& a, const TWordInfo& b) { return a.hash < b.hash; });
    std::vector<TWordInfo> merged;
    merged.reserve(words.size());
    for (auto& w : words) {
        // Equal hashes are adjacent after the sort, so the counts of every spelling of one word
        // are added into one entry, which keeps one of their texts.
        if (!merged.empty() && merged.back().hash == w.hash) {
            // Sums saturate: UINT32_MAX - 1 plus 5 gives UINT32_MAX.
            auto add = [](uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; };
            merged.back().count0 = add(merged.back().count0, w.count0);
            merged.back().count1 = add(merged.back().count1, w.count1);
        } else {
            merged.push_back(std::move(w));
        }
    }
    pages0_ = pages0;
    pages1_ = pages1;
    words_ = std::move(merged);
    RebuildIndex();
}

void TWebFilter::Prune(const std::function<bool(const TWordInfo&)>& keep) {
    // erase_if keeps the order of the remaining entries, so words_ stays sorted.
    std::erase_if(words_, [&](const TWordInfo& w) { return !keep(w); });
    RebuildIndex();
}

// Only hashes and counts are written; word texts are not part of the file.
std::string TWebFilter::SaveToBytes() const {
    MDataSourceWriter writer;
    writer.WriteFileHeader(kFileName, kFileVersion);
    writer.BeginSegment(kFileName, kFileVersion);
    writer.WriteU32(pages0_);
    writer.WriteU32(pages1_);
    writer.WriteU32(static_cast<uint32_t>(words_.size()));
    for (const auto& w : words_) {
        writer.WriteU32(w.hash);
        writer.WriteU32(w.count0);
        writer.WriteU32(w.count1);
    }
    writer.EndSegment();
    return writer.Bytes();
}

bool TWebFilter::Save(const std::filesystem::path& file) const {
    MDataSourceWriter writer;
    try {
        // Building the bytes first means a format error, such as an over-long segment, is logged
        // and returns false before any file is touched.
        std::string bytes = SaveToBytes();
        writer.WriteBytes(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        LogError(std::string("TWebFilter.Save ") + e.what());
        return false;
    }
    return writer.SaveTo(file);
}

}  // namespace mrg
