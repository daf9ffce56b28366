// The URL-to-domain evaluator: turns a URL into its domain key, the upper-case registrable
// part of the host, using the pseudo-TLD list (second-level suffixes under which names are
// registered like top-level domains) and the generic second-level labels.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mrg {

class IResourceSource;

class MUrlEvaluatorC {
public:
    // Lines separated by CR LF (a bare LF is taken too); empty lines are dropped; each line
    // is upper-cased and gets a leading "."; the order stays. False when no line is left.
    bool LoadFromText(std::string_view text);
    // The RCDATA resource "PSEUDO_TLDS".
    bool LoadFromResource(const IResourceSource& resources);

    std::string ExtractDomain(std::string_view url) const;
    const std::vector<std::string>& Suffixes() const { return suffixes_; }

private:
    std::vector<std::string> suffixes_;                    // ".ASN.AU", in list order
    struct SuffixHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    // suffix -> its first list position; looked up by string_view without copies
    std::unordered_map<std::string, size_t, SuffixHash, std::equal_to<>> firstIndex_;
};

// The key before the evaluator is loaded: upper case, through the first "//", without a
// leading "WWW.", cut before the first "/" and the first "="; a port stays.
std::string ExtractDomainWithoutEvaluator(std::string_view url);

// The generic second-level labels (COM, CO, EDU, GOV, ORG, AC, OR, MIL, NET).
bool IsGenericSecondLevel(std::string_view label);

// A whole text that reads as a 32-bit decimal integer (optional sign).
bool IsInteger(std::string_view text);

}  // namespace mrg
