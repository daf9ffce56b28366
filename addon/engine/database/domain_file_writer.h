// Writes the domain data files and correction files that MDomainDatabaseC reads: the maker's
// side of the database, used by the producer tool and by tests and benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mrg {

struct DomainListEntry {
    std::string name;
    uint16_t categories = 0;
};

struct CorrectionEntry {
    long long id = 0;  // the running number of the domain it replaces, or the next one to append
    std::string name;
    uint16_t categories = 0;
};

// "1000000000000000" style text: bit 0 first.
std::string CategoryTypeText(uint16_t mask);
// A name as an XML attribute value (& < > " as entities).
std::string EscapeXmlAttribute(std::string_view text);

// The XML of one data file: root "domains" with d_build, "domainList", one "domainInfo"
// with id, name, details, location and categories per entry, ids from firstId on.
std::string DomainFileXml(const DomainListEntry* entries, size_t count, long long firstId, std::string_view build);
// The XML of a correction file (root attributes d_build and ver).
std::string CorrectionFileXml(const std::vector<CorrectionEntry>& entries, std::string_view build,
                              std::string_view version);

// Reads a list of "domain TAB mask" lines ('#' comments and blank lines are skipped);
// duplicates (compared in upper case) are merged, their masks ORed, in first-seen order.
// False with a message naming the line on a malformed line.
bool ReadDomainList(const std::filesystem::path& file, std::vector<DomainListEntry>& out, std::string& error);

// Removes the data files, correction files and index of the folder, then writes the
// entries as files of 10000 domains. Returns the number of files; raises ECryptError.
int WriteDomainFiles(const std::filesystem::path& domainsFolder, const std::vector<DomainListEntry>& entries,
                     std::string_view build);

}  // namespace mrg
