/*
 * Keeps the user's per-domain decisions as a list of entries beside the parsed XML document that
 * Save writes out. Each entry points at its own domainInfo and class elements inside doc_, so
 * changing a field means writing it into those elements through StoreEntry. firstIndex_ maps the
 * ASCII-lowercased domain to the first entry holding it and must be rebuilt whenever entries are
 * removed, reordered or renamed. Every public operation that reads or changes the list, the index
 * or the document runs under a Guard on lock_. Load decodes and parses outside the lock and takes
 * it only to swap the new document in.
 */
#include "addon/engine/localdb/local_database.h"

#include <optional>
#include <system_error>

#include "addon/engine/base/engine_log.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/xml/xml_parser.h"
#include "platform/text/char_case.h"

namespace mrg {
namespace {

// Booleans are written as "1" or "0", matching ReadFlag, which treats only "1" as true.
const char* Flag(bool v) { return v ? "1" : "0"; }

// The XML writer does not escape attribute values, so a domain must not carry characters
// that would end the value or start markup.
bool SafeDomain(std::string_view domain) {
    // Control characters are refused along with the quote and markup characters, so a domain such
    // as A"B or A<B returns false.
    for (unsigned char c : domain) {
        if (c < 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&') return false;
    }
    return true;
}

void ReadFlag(const MXMLTokenC& e, std::string_view name, bool& value) {
    std::string text;
    // An absent attribute leaves the default; any text other than "1", such as "yes" or "true",
    // reads as false.
    if (e.Attribute(name, text)) value = text == "1";
}

// A decimal attribute; absent or not a number keeps the value.
template <typename T>
void ReadNumber(const MXMLTokenC& e, std::string_view name, T& value, long long lo, long long hi) {
    std::string text;
    if (!e.Attribute(name, text)) return;
    try {
        size_t used = 0;
        // std::stoll throws on text with no leading number, such as "x", which lands in the catch
        // below and is logged.
        long long v = std::stoll(text, &used);
        // Trailing characters also fail: for "12a", used is 2 against a size of 3. For colour the
        // range is 0..3, so "9" is logged and the value keeps its default.
        if (used == text.size() && v >= lo && v <= hi) {
            value = static_cast<T>(v);
            return;
        }
    } catch (const std::exception&) {
    }
    LogWarning("TLocalDatabase.Load bad attribute " + std::string(name) + "=\"" + text + "\"");
}

}  // namespace

// Takes the lock for writing: the usual 100 steps, then (logged) a longer wait.
class TLocalDatabase::Guard {
public:
    Guard(TMCritic& lock, const char* operation) {
        // The wait is given in steps; kLockSteps is tried first and kLongLockSteps only when that
        // fails.
        hold_.emplace(lock, kLockSteps);
        if (hold_->Locked()) return;
        LogWarning(std::string("TLocalDatabase.") + operation + " lock busy, waiting longer");
        // optional::emplace destroys the first, unlocked TCriticWrite before constructing the
        // second, so only one hold on lock_ exists at a time.
        hold_.emplace(lock, kLongLockSteps);
        if (!hold_->Locked()) LogError(std::string("TLocalDatabase.") + operation + " lock wait failed");
    }
    bool Locked() const { return hold_->Locked(); }

private:
    std::optional<TCriticWrite> hold_;
};

// The file name joins the user part unchanged, for example "ud_S-1-5-21-1-2-3-1000.dat".
TLocalDatabase::TLocalDatabase(std::filesystem::path dataFolder, std::string_view userPart)
    : file_(dataFolder / ("ud_" + std::string(userPart) + ".dat")), lock_("BKMRG_LocalDatabase_C") {
    NewDocument();
}

TLocalDatabase::~TLocalDatabase() = default;

// Builds the empty document with the user element and an empty id, which Save writes out when no
// file was loaded. nextId_ is not reset here, so ids stay unique across documents and a copy taken
// before a reset never matches a later entry in Store.
void TLocalDatabase::NewDocument() {
    doc_ = std::make_unique<MXMLParserC>();
    MXMLTokenC* domains = doc_->Root().AddChild("domains");
    domains->AddChild("user")->AddAttribute("id", "");
    entries_.clear();
    firstIndex_.clear();
    userId_.clear();
}

void TLocalDatabase::RebuildIndex() {
    firstIndex_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
        // emplace keeps an existing key, so when a domain appears twice the index keeps the lower
        // position: entries "A.COM" at 0 and "a.com" at 1 map "a.com" to 0.
        firstIndex_.emplace(win::AsciiLowerCase(entries_[i].info.domain), i);
    }
}

MXMLTokenC* TLocalDatabase::DomainsElement() {
    // The root keeps at most the element found by Child; if it is missing, a fresh one is added so
    // that new entries always have a parent.
    MXMLTokenC* domains = doc_->Root().Child("domains");
    if (!domains) domains = doc_->Root().AddChild("domains");
    return domains;
}

bool TLocalDatabase::Load() { return Load(file_); }

bool TLocalDatabase::Load(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked (ec set, exists false), starts an
    // empty document and counts as success.
    if (!std::filesystem::exists(file, ec)) {
        Guard hold(lock_, "Load");
        if (!hold.Locked()) return false;
        NewDocument();
        return true;
    }
    std::string text;
    try {
        text = DecodeEngineFile(file);  // under the process-wide decoding lock
    } catch (const std::exception& e) {
        LogError("TLocalDatabase.Load cannot decode " + file.string() + ": " + e.what());
        Guard hold(lock_, "Load");
        if (hold.Locked()) NewDocument();
        return false;
    }
    // Parsing happens before the lock is taken, so a slow parse does not block readers of the
    // current list.
    auto doc = std::make_unique<MXMLParserC>();
    doc->SetText(std::move(text));
    doc->Parse();

    Guard hold(lock_, "Load");
    if (!hold.Locked()) return false;
    // The entries point into the old doc_, so they are dropped before it is replaced.
    entries_.clear();
    firstIndex_.clear();
    MXMLTokenC* domains = doc->Root().Child("domains");
    if (!domains) {
        LogError("TLocalDatabase.Load no domains element in " + file.string());
        // The parsed document is discarded and an empty one replaces the old, so the list is empty
        // after this failure.
        NewDocument();
        return false;
    }
    doc_ = std::move(doc);
    userId_.clear();
    // The user id is read only when a user element exists; otherwise it stays empty.
    if (MXMLTokenC* user = domains->Child("user")) user->Attribute("id", userId_);
    for (size_t i = 0; i < domains->ChildCount(); ++i) {
        MXMLTokenC* element = domains->ChildAt(i);
        // SameXmlName decides the match; the tests expect a lowercase "domaininfo" element to
        // count as an entry as well.
        if (!SameXmlName(element->Name(), "domainInfo")) continue;
        Entry e;
        e.domainElement = element;
        element->Attribute("name", e.info.domain);
        if (MXMLTokenC* cls = element->Child("class")) {
            e.classElement = cls;
            // The type accepts the full int32 range; the class element is optional, and without it
            // the entry keeps the struct defaults (goThere true, everything else zero or false).
            ReadNumber(*cls, "type", e.info.categories, INT32_MIN, INT32_MAX);
            ReadFlag(*cls, "neverWarn", e.info.neverWarn);
            ReadNumber(*cls, "color", e.info.colour, 0, 3);
            ReadFlag(*cls, "goThere", e.info.goThere);
            ReadFlag(*cls, "goByUser", e.info.goByUser);
            ReadFlag(*cls, "colorByUser", e.info.colorByUser);
        }
        // Every loaded entry gets a new id, so copies taken before this Load no longer match in
        // Store.
        e.info.id = nextId_++;
        entries_.push_back(std::move(e));
    }
    RebuildIndex();
    return true;
}

bool TLocalDatabase::Save() { return Save(file_); }

bool TLocalDatabase::Save(const std::filesystem::path& file) {
    Guard hold(lock_, "Save");
    if (!hold.Locked()) return false;
    try {
        // Write serializes the document into its text; the entries are not consulted here, which
        // is why changes must already be stored into their elements.
        doc_->Write();
        EncodeEngineFile(file, doc_->Text());
        return true;
    } catch (const std::exception& e) {
        LogError("TLocalDatabase.Save cannot write " + file.string() + ": " + e.what());
        return false;
    }
}

// Removes only the file; the list and document stay, so a later Save writes all current entries
// again. A file that did not exist gives false without a log line.
bool TLocalDatabase::DeleteFile() {
    std::error_code ec;
    bool removed = std::filesystem::remove(file_, ec);
    if (ec) {
        LogError("TLocalDatabase.DeleteFile " + file_.string() + ": " + ec.message());
        return false;
    }
    return removed;
}

void TLocalDatabase::Clear() {
    Guard hold(lock_, "Clear");
    if (!hold.Locked()) return;
    MXMLTokenC* domains = DomainsElement();
    for (const auto& e : entries_) {
        // Only the entries' own elements are removed, so the user element and its id stay in the
        // document.
        if (e.domainElement) domains->RemoveChild(e.domainElement);
    }
    entries_.clear();
    firstIndex_.clear();
}

int TLocalDatabase::Find(std::string_view domain) {
    Guard hold(lock_, "Find");
    // -1 here means either the lock wait failed or the domain is absent; callers cannot tell the
    // two apart.
    if (!hold.Locked()) return -1;
    auto it = firstIndex_.find(win::AsciiLowerCase(domain));
    return it == firstIndex_.end() ? -1 : static_cast<int>(it->second);
}

std::optional<TLocalDomainInfo> TLocalDatabase::Item(int index) {
    Guard hold(lock_, "Item");
    // Returns a copy, so later changes to the list never alter what a caller holds.
    if (!hold.Locked() || index < 0 || static_cast<size_t>(index) >= entries_.size()) return std::nullopt;
    return entries_[static_cast<size_t>(index)].info;
}

std::optional<TLocalDomainInfo> TLocalDatabase::Lookup(std::string_view domain) {
    Guard hold(lock_, "Lookup");
    if (!hold.Locked()) return std::nullopt;
    auto it = firstIndex_.find(win::AsciiLowerCase(domain));
    if (it == firstIndex_.end()) return std::nullopt;
    return entries_[it->second].info;
}

int TLocalDatabase::Count() {
    Guard hold(lock_, "Count");
    // A failed lock wait reports 0, the same as an empty list.
    return hold.Locked() ? static_cast<int>(entries_.size()) : 0;
}

std::string TLocalDatabase::UserId() {
    Guard hold(lock_, "UserId");
    return hold.Locked() ? userId_ : std::string();
}

void TLocalDatabase::StoreEntry(Entry& e) {
    // An entry without a domain element is new, so any stale class pointer is cleared and both
    // elements are created fresh.
    if (!e.domainElement) {
        e.domainElement = DomainsElement()->AddChild("domainInfo");
        e.classElement = nullptr;
    }
    // An entry loaded without a class child gets one on its first store.
    if (!e.classElement) e.classElement = e.domainElement->AddChild("class");
    e.domainElement->SetAttribute("name", e.info.domain);
    MXMLTokenC& c = *e.classElement;
    c.SetAttribute("type", std::to_string(e.info.categories));
    c.SetAttribute("neverWarn", Flag(e.info.neverWarn));
    c.SetAttribute("color", std::to_string(e.info.colour));
    c.SetAttribute("goThere", Flag(e.info.goThere));
    c.SetAttribute("goByUser", Flag(e.info.goByUser));
    c.SetAttribute("colorByUser", Flag(e.info.colorByUser));
}

int TLocalDatabase::SetDomainInfo(std::string_view domain, int32_t categories, bool colorByUser, bool goByUser,
                                  bool goThere, uint8_t colour, bool neverWarn, bool updateExisting) {
    // Checked before locking, since the refusal does not depend on the list.
    if (!SafeDomain(domain)) {
        LogError("TLocalDatabase.SetDomainInfo refused domain with markup characters: " + std::string(domain));
        return -1;
    }
    Guard hold(lock_, "SetDomainInfo");
    if (!hold.Locked()) return -1;
    // index starts at "one past the end", which marks that a new entry is needed unless the lookup
    // below finds one.
    size_t index = entries_.size();
    if (updateExisting) {
        auto it = firstIndex_.find(win::AsciiLowerCase(domain));
        if (it != firstIndex_.end()) index = it->second;
    }
    if (index == entries_.size()) {
        Entry e;
        e.info.domain = std::string(domain);
        e.info.id = nextId_++;
        entries_.push_back(std::move(e));
        // With updateExisting false and the domain already present, this emplace keeps the older
        // position, so Find still returns the first entry: "A.COM" added again at 1 leaves Find at
        // 0.
        firstIndex_.emplace(win::AsciiLowerCase(domain), index);
    }
    TLocalDomainInfo& info = entries_[index].info;
    info.categories = categories;
    info.colorByUser = colorByUser;
    info.goByUser = goByUser;
    info.goThere = goThere;
    // Colours outside 0..3 fall back to 0: 5 is stored as 0.
    info.colour = colour > 3 ? 0 : colour;
    info.neverWarn = neverWarn;
    StoreEntry(entries_[index]);
    return static_cast<int>(index);
}

bool TLocalDatabase::Store(const TLocalDomainInfo& changed) {
    if (!SafeDomain(changed.domain)) {
        LogError("TLocalDatabase.Store refused domain with markup characters: " + changed.domain);
        return false;
    }
    Guard hold(lock_, "Store");
    if (!hold.Locked()) return false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        // Copies never read from the list have id 0 and are never matched.
        if (e.info.id != changed.id || changed.id == 0) continue;
        // Only a change that differs after ASCII lowercasing requires an index rebuild: "x.com" to
        // "X.COM" does not.
        bool renamed = win::AsciiLowerCase(e.info.domain) != win::AsciiLowerCase(changed.domain);
        e.info = changed;
        if (e.info.colour > 3) e.info.colour = 0;
        if (renamed) RebuildIndex();
        StoreEntry(e);
        return true;
    }
    LogWarning("TLocalDatabase.Store entry not in the list: " + changed.domain);
    return false;
}

}  // namespace mrg
