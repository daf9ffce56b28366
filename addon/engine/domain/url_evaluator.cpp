#include "addon/engine/domain/url_evaluator.h"

#include <limits>

#include "addon/engine/base/engine_resources.h"
#include "platform/text/char_case.h"

namespace mrg {
namespace {

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

bool IsAsciiText(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Steps 1-3 of the extraction: scheme, "WWW.", path, query, and (when asked) a numeric port.
std::string HostPart(std::string_view url, bool cutPort) {
    if (IsAsciiText(url)) {
        // ASCII upper-casing keeps every byte in its place and touches no "/", "=", ":" or
        // ".", so the cuts can be found in the URL as given and only the host upper-cased.
        std::string_view v = url;
        size_t slashes = v.find("//");
        if (slashes != std::string_view::npos) v.remove_prefix(slashes + 2);
        if (v.size() >= 4 && (v[0] | 0x20) == 'w' && (v[1] | 0x20) == 'w' && (v[2] | 0x20) == 'w' && v[3] == '.')
            v.remove_prefix(4);
        v = v.substr(0, v.find('/'));
        v = v.substr(0, v.find('='));
        if (cutPort) {
            size_t colon = v.find(':');
            if (colon != std::string_view::npos && IsInteger(v.substr(colon + 1))) v = v.substr(0, colon);
        }
        std::string s(v);
        for (auto& c : s) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        return s;
    }
    std::string s = win::UpperCase(url);
    size_t slashes = s.find("//");
    if (slashes != std::string::npos) s.erase(0, slashes + 2);
    if (s.compare(0, 4, "WWW.") == 0) s.erase(0, 4);
    size_t cut = s.find('/');
    if (cut != std::string::npos) s.resize(cut);
    cut = s.find('=');
    if (cut != std::string::npos) s.resize(cut);
    if (cutPort) {
        size_t colon = s.find(':');
        if (colon != std::string::npos && IsInteger(std::string_view(s).substr(colon + 1))) s.resize(colon);
    }
    return s;
}

}  // namespace

bool IsInteger(std::string_view text) {
    if (text.empty()) return false;
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<long long>(std::numeric_limits<int32_t>::max()) + 1) return false;
    }
    return text[0] == '-' || v <= std::numeric_limits<int32_t>::max();
}

bool IsGenericSecondLevel(std::string_view label) {
    static const std::string_view kLabels[] = {"COM", "CO", "EDU", "GOV", "ORG", "AC", "OR", "MIL", "NET"};
    for (auto l : kLabels) {
        if (label == l) return true;
    }
    return false;
}

bool MUrlEvaluatorC::LoadFromText(std::string_view text) {
    suffixes_.clear();
    firstIndex_.clear();
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = TrimSpaces(line);
        if (line.empty()) continue;
        std::string suffix = "." + win::UpperCase(line);
        firstIndex_.emplace(suffix, suffixes_.size());
        suffixes_.push_back(std::move(suffix));
    }
    return !suffixes_.empty();
}

bool MUrlEvaluatorC::LoadFromResource(const IResourceSource& resources) {
    auto text = resources.FindRcData("PSEUDO_TLDS");
    return text && LoadFromText(*text);
}

std::string MUrlEvaluatorC::ExtractDomain(std::string_view url) const {
    const std::string s = HostPart(url, true);
    const size_t len = s.size();

    // Step 4: the first suffix E of the list that occurs in S at or after the 0-based
    // position len(S) - len(E) - 1. E starts with "." and fits in S, so it can only sit
    // there or one further on: it is S from a dot to the end, or that less S's last
    // character. Looking those few strings up gives the same first suffix as trying every
    // suffix of the list in turn.
    size_t best = std::string::npos;
    for (size_t d = s.find('.'); d != std::string::npos; d = s.find('.', d + 1)) {
        for (std::string_view candidate : {std::string_view(s).substr(d),
                                           std::string_view(s).substr(d, len - 1 - d)}) {
            if (candidate.size() < 2) continue;
            auto it = firstIndex_.find(candidate);
            if (it != firstIndex_.end() && it->second < best) {
                const std::string& e = suffixes_[it->second];
                if (len >= e.size() + 1) best = it->second;
            }
        }
    }
    if (best != std::string::npos) {
        const std::string& e = suffixes_[best];
        size_t from = len - e.size() - 1;
        size_t at = s.compare(from, e.size(), e) == 0 ? from : from + 1;
        size_t dot = at == 0 ? std::string::npos : s.rfind('.', at - 1);
        return dot == std::string::npos ? s : s.substr(dot + 1);
    }

    // Step 5: an IP address stays whole; else the last two labels, or three under a
    // generic second-level label. Only the last three labels (each trimmed) matter:
    // part[0] is the last, part[1] the one before, part[2] the one before that.
    std::string_view part[3];
    size_t parts = 0;   // labels found from the end, at most 3
    size_t end = len;   // end of the label being cut off
    while (parts < 3) {
        size_t dot = end == 0 ? std::string::npos : s.rfind('.', end - 1);
        size_t start = dot == std::string::npos ? 0 : dot + 1;
        part[parts++] = TrimSpaces(std::string_view(s).substr(start, end - start));
        if (dot == std::string::npos) break;
        end = dot;
    }
    // parts < 3 means S has exactly that many labels; 3 means three or more.
    if (parts >= 2 && IsInteger(part[0]) && IsInteger(part[1])) return s;
    size_t keep = (parts > 2 && IsGenericSecondLevel(part[1])) ? 3 : std::min<size_t>(2, parts);
    std::string key;
    for (size_t i = keep; i-- > 0;) {
        key += part[i];
        if (i > 0) key += '.';
    }
    return key;
}

std::string ExtractDomainWithoutEvaluator(std::string_view url) { return HostPart(url, false); }

}  // namespace mrg
