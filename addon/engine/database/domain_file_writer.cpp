/*
 * Produces the maker's side of the domain database. It turns a category mask into type text,
 * builds the XML of data and correction files from entry lists, and reads tab-separated domain
 * lists, merging duplicates. It also writes a whole list as encoded data files of kDomainsPerFile
 * domains each. ReadDomainList's output is what WriteDomainFiles splits into chunks, handing each
 * chunk's DomainFileXml to EncodeEngineFile.
 */
#include "addon/engine/database/domain_file_writer.h"

#include <fstream>
#include <unordered_map>

#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/database/domain_database.h"
#include "platform/text/char_case.h"

namespace fs = std::filesystem;

namespace mrg {

// Character i stands for bit i, so 0x0005 gives "1010000000000000"; the text is always 16
// characters.
std::string CategoryTypeText(uint16_t mask) {
    std::string type(16, '0');
    for (int i = 0; i < 16; ++i) {
        if (mask & (1u << i)) type[i] = '1';
    }
    return type;
}

std::string EscapeXmlAttribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // The quote becomes the numeric entity &#34;. Only these four characters are replaced;
            // everything else, apostrophes included, is copied as it is.
            case '"': out += "&#34;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {
// The name is escaped once and used for both name and baseDomain; location and detect are written
// empty.
void AppendDomainInfo(std::string& out, long long id, std::string_view name, uint16_t mask) {
    std::string escaped = EscapeXmlAttribute(name);
    out += "  <domainInfo id=\"" + std::to_string(id) + "\" name=\"" + escaped + "\">\r\n";
    out += "   <details source=\"list\" baseDomain=\"" + escaped + "\" dynamicIP=\"0\" userContent=\"0\" detect=\"\"/>\r\n";
    out += "   <location country=\"\" state=\"\" city=\"\"><desc></desc></location>\r\n";
    out += "   <categories type=\"" + CategoryTypeText(mask) + "\"/>\r\n";
    out += "  </domainInfo>\r\n";
}
}  // namespace

std::string DomainFileXml(const DomainListEntry* entries, size_t count, long long firstId, std::string_view build) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<domains d_build=\"" + std::string(build) +
                      "\">\r\n <domainList>\r\n";
    // Reserves an estimate of about 330 bytes for each domainInfo block, so a 10000-entry file
    // grows the string few times.
    out.reserve(out.size() + count * 330);
    // Ids run on from firstId, so WriteDomainFiles gives file k the ids 10000 x k onward.
    for (size_t i = 0; i < count; ++i) AppendDomainInfo(out, firstId + static_cast<long long>(i), entries[i].name, entries[i].categories);
    out += " </domainList>\r\n</domains>\r\n";
    return out;
}

std::string CorrectionFileXml(const std::vector<CorrectionEntry>& entries, std::string_view build,
                              std::string_view version) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<domains d_build=\"" + std::string(build) +
                      "\" ver=\"" + std::string(version) + "\">\r\n <domainList>\r\n";
    // Correction ids are written as given, not renumbered.
    for (const auto& e : entries) AppendDomainInfo(out, e.id, e.name, e.categories);
    out += " </domainList>\r\n</domains>\r\n";
    return out;
}

bool ReadDomainList(const fs::path& file, std::vector<DomainListEntry>& out, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file.string();
        return false;
    }
    std::unordered_map<std::string, size_t> seen;
    std::string line;
    // number counts every physical line, skipped ones included, so the error names the real line
    // of the file.
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        std::string name = line.substr(0, tab);
        std::string maskText = tab == std::string::npos ? "" : line.substr(tab + 1);
        // At most five digits keeps the decimal sum far from overflow before the 0xFFFF check.
        // Names holding a space, tab, quote, <, > or & are refused.
        bool ok = !name.empty() && !maskText.empty() && maskText.size() <= 5 &&
                  name.find_first_of(" \t\"<>&") == std::string::npos;
        unsigned long mask = 0;
        for (char c : maskText) {
            if (c < '0' || c > '9') ok = false;
            else mask = mask * 10 + static_cast<unsigned long>(c - '0');
        }
        if (!ok || mask > 0xFFFF) {
            error = file.string() + ":" + std::to_string(number) + ": expected a domain, TAB and a mask 0-65535";
            return false;
        }
        // Duplicates are keyed on the upper-case name and keep the first spelling. For example,
        // "A.com TAB 1" then "a.COM TAB 4" give one entry "A.com" with mask 5.
        std::string key = win::UpperCase(name);
        auto [it, added] = seen.emplace(key, out.size());
        if (added) {
            out.push_back({name, static_cast<uint16_t>(mask)});
        } else {
            out[it->second].categories |= static_cast<uint16_t>(mask);
        }
    }
    return true;
}

int WriteDomainFiles(const fs::path& domainsFolder, const std::vector<DomainListEntry>& entries, std::string_view build) {
    fs::create_directories(domainsFolder);
    for (const auto& e : fs::directory_iterator(domainsFolder)) {
        std::string name = e.path().filename().string();
        // Removes index.dat and every domains_*.dat, the _diff correction files included, so no
        // old file is read with the new set.
        if (name == "index.dat" || (name.rfind("domains_", 0) == 0 && e.path().extension() == ".dat")) {
            fs::remove(e.path());
        }
    }
    const size_t per = MDomainDatabaseC::kDomainsPerFile;
    int files = 0;
    // The files == 0 clause makes an empty list still write domains_000.dat with no entries.
    // Trace: with 0 entries, count is 0, file 0 is written, and from + count >= 0 ends the loop
    // with files 1. With 30000 entries, files 0 to 2 are written and 3 is returned.
    for (size_t from = 0; from < entries.size() || files == 0; from += per, ++files) {
        size_t count = std::min(per, entries.size() - from);
        // Checked before writing, so on overflow the first 1000 files are already written when the
        // error is thrown.
        if (files >= MDomainDatabaseC::kMaxFiles) throw ECryptError("too many domains for 1000 data files");
        EncodeEngineFile(domainsFolder / MDomainDatabaseC::DataFileName(files),
                         DomainFileXml(entries.data() + from, count, static_cast<long long>(from), build));
        // The break skips the loop's own ++files, so the count is raised here; the test also stops
        // a last full chunk from being followed by an empty file.
        if (from + count >= entries.size()) {
            ++files;
            break;
        }
    }
    return files;
}

}  // namespace mrg
