// TLocalDatabase: the Windows user's own per-domain decisions (never warn, go there when
// warned, the categories the user chose), kept in "ud_<user>.dat" in the data folder as
// compressed, scrambled XML:
//   <domains>
//    <user id="..."/>
//    <domainInfo name="DOMAIN.KEY">
//     <class type="16" neverWarn="1" color="2" goThere="1" goByUser="1" colorByUser="0"/>
//    </domainInfo>
//   </domains>
// The XML document, not the list, is what Save writes: entries write their fields into
// their elements when stored (SetDomainInfo and Store).
//
// Callers get copies of entries (Item, Lookup): a copy stays valid whatever other threads
// do, and a change reaches the list and the document only through Store.
//
// Lock: TMCritic "BKMRG_LocalDatabase_C" guards the list and the document. Operations wait
// 100 steps as the other engine locks do, then log and wait up to ten seconds more rather
// than go on unlocked; an operation whose lock never comes fails (-1 or false).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "addon/engine/base/mcritic.h"

namespace mrg {

class MXMLParserC;
class MXMLTokenC;

struct TLocalDomainInfo {
    std::string domain;
    int32_t categories = 0;
    bool neverWarn = false;
    uint8_t colour = 0;  // 0 Gray, 1 Green, 2 Yellow, 3 Red
    bool goThere = true;
    bool goByUser = false;
    bool colorByUser = false;

    uint64_t id = 0;  // which list entry this copy came from (0: none yet)
};

class TLocalDatabase {
public:
    static constexpr int kLockSteps = 100;
    static constexpr int kLongLockSteps = 10000;

    // The user's file in the data folder: "ud_" + userPart + ".dat".
    TLocalDatabase(std::filesystem::path dataFolder, std::string_view userPart);
    ~TLocalDatabase();
    TLocalDatabase(const TLocalDatabase&) = delete;
    TLocalDatabase& operator=(const TLocalDatabase&) = delete;

    const std::filesystem::path& FileName() const { return file_; }

    // A missing file is an empty list (true). A file that cannot be decoded, or whose XML has
    // no "domains" element, is logged and gives false with the list left empty.
    bool Load();
    bool Load(const std::filesystem::path& file);
    bool Save();
    bool Save(const std::filesystem::path& file);
    // Deletes the user's file; the list in memory stays.
    bool DeleteFile();
    // Empties the list and drops its elements from the document.
    void Clear();

    // Index of the first entry of the domain (ASCII case ignored), or -1.
    int Find(std::string_view domain);
    std::optional<TLocalDomainInfo> Item(int index);
    std::optional<TLocalDomainInfo> Lookup(std::string_view domain);
    int Count();
    std::string UserId();

    // With updateExisting and the domain present, replaces that entry's fields; otherwise
    // adds an entry (a second entry of a domain is possible then). Stores the entry into
    // the document. Returns its index, -1 when the lock wait failed.
    int SetDomainInfo(std::string_view domain, int32_t categories, bool colorByUser, bool goByUser,
                      bool goThere, uint8_t colour, bool neverWarn, bool updateExisting);
    // Writes a changed copy back into its entry and the entry's elements; false when the
    // entry is gone (Clear, Load) or the lock wait failed.
    bool Store(const TLocalDomainInfo& info);

private:
    struct Entry {
        TLocalDomainInfo info;
        MXMLTokenC* domainElement = nullptr;  // owned by doc_
        MXMLTokenC* classElement = nullptr;   // owned by doc_
    };
    class Guard;

    MXMLTokenC* DomainsElement();  // the root "domains" element, made when missing; under lock_
    void StoreEntry(Entry& e);     // under lock_
    void NewDocument();            // under lock_
    void RebuildIndex();           // under lock_

    std::filesystem::path file_;
    TMCritic lock_;
    // Guarded by lock_:
    std::unique_ptr<MXMLParserC> doc_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> firstIndex_;  // folded domain -> first entry
    std::string userId_;
    uint64_t nextId_ = 1;
};

}  // namespace mrg
