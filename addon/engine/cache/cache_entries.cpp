/*
 * Serializes the three reputation answer types through the encrypted file streams and ties each
 * cache to its file name and lifetime. Each Load first lets MLocalCacheObjectC::Load read the base
 * fields, including storedVersion, then reads the type's own fields in the order Save writes them.
 * Any false step fails the whole entry. MWhoIsC reads both item versions and reaches its fields by
 * name through kFieldNames, whose order is the stored order.
 */
#include "addon/engine/cache/cache_entries.h"

#include "addon/engine/codec/crypt_stream.h"

namespace mrg {

const std::array<const char*, MWhoIsC::kFieldCount> MWhoIsC::kFieldNames = {
    "l_cty", "l_reg", "l_cry", "l_zip", "l_isp", "d_org", "d_ad1", "d_ad2", "d_cty", "d_reg",
    "d_zip", "d_sta", "d_pho", "d_fax", "d_cre", "d_exp", "r_tod", "r_wek", "r_3mo"};

namespace {

// Any nonzero byte reads as true; WriteBool only writes 0 or 1.
bool ReadBool(TCryptFileReader& reader, bool& value) {
    uint8_t b = 0;
    if (!reader.Read(&b, 1)) return false;
    value = b != 0;
    return true;
}

bool WriteBool(TCryptFileWriter& writer, bool value) {
    uint8_t b = value ? 1 : 0;
    return writer.Write(&b, 1);
}

// Fields that entries of item version 1 do not carry.
bool MissingInVersion1(std::string_view name) {
    return name == "l_isp" || name == "d_ad2" || name == "r_tod" || name == "r_wek";
}

}  // namespace

std::unique_ptr<MLocalCacheObjectC> MGoogleC::Create(const std::string& key) const {
    auto e = std::make_unique<MGoogleC>();
    e->key = key;
    return e;
}

bool MGoogleC::Load(TCryptFileReader& reader) {
    // Only item version 1 of this layout is accepted.
    if (!MLocalCacheObjectC::Load(reader) || storedVersion != 1) return false;
    uint8_t b[2];
    if (!reader.Read(b, 2)) return false;
    // Little-endian: the bytes 2 and 0 give flags 2, kPhishing.
    flags = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return reader.ReadString(matchedUrlPart) && reader.ReadString(matchedHashCode) && reader.ReadString(dateOfDb);
}

bool MGoogleC::Save(TCryptFileWriter& writer) const {
    uint8_t b[2] = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
    return MLocalCacheObjectC::Save(writer) && writer.Write(b, 2) && writer.WriteString(matchedUrlPart) &&
           writer.WriteString(matchedHashCode) && writer.WriteString(dateOfDb);
}

std::unique_ptr<MLocalCacheObjectC> MPhishTankC::Create(const std::string& key) const {
    auto e = std::make_unique<MPhishTankC>();
    e->key = key;
    return e;
}

bool MPhishTankC::Load(TCryptFileReader& reader) {
    if (!MLocalCacheObjectC::Load(reader) || storedVersion != 1) return false;
    // && stops at the first failed read; fields read before it keep their new values while the
    // entry is reported as failed.
    return reader.ReadString(phishId) && ReadBool(reader, inDatabase) && ReadBool(reader, verified) &&
           ReadBool(reader, valid);
}

bool MPhishTankC::Save(TCryptFileWriter& writer) const {
    return MLocalCacheObjectC::Save(writer) && writer.WriteString(phishId) && WriteBool(writer, inDatabase) &&
           WriteBool(writer, verified) && WriteBool(writer, valid);
}

std::unique_ptr<MLocalCacheObjectC> MWhoIsC::Create(const std::string& key) const {
    auto e = std::make_unique<MWhoIsC>();
    e->key = key;
    return e;
}

bool MWhoIsC::Load(TCryptFileReader& reader) {
    if (!MLocalCacheObjectC::Load(reader)) return false;
    if (storedVersion != 1 && storedVersion != 2) return false;
    if (!reader.ReadString(ip)) return false;
    for (size_t i = 0; i < kFieldCount; ++i) {
        // Cleared first so the fields a version-1 entry lacks end up empty instead of keeping old
        // text.
        fields[i].clear();
        // For version 1 this skips l_isp, d_ad2, r_tod and r_wek, so only 15 of the 19 strings are
        // read.
        if (storedVersion == 1 && MissingInVersion1(kFieldNames[i])) continue;
        if (!reader.ReadString(fields[i])) return false;
    }
    loaded = true;
    return true;
}

bool MWhoIsC::Save(TCryptFileWriter& writer) const {
    if (!MLocalCacheObjectC::Save(writer) || !writer.WriteString(ip)) return false;
    for (size_t i = 0; i < kFieldCount; ++i) {
        // Goes by itemVersion, which the constructor sets to 2, so only an entry whose itemVersion
        // was changed to 1 is written without the four skipped fields.
        if (itemVersion == 1 && MissingInVersion1(kFieldNames[i])) continue;
        if (!writer.WriteString(fields[i])) return false;
    }
    return true;
}

std::string* MWhoIsC::Field(std::string_view name) {
    for (size_t i = 0; i < kFieldCount; ++i) {
        // Linear search over the 19 names; an unknown name gives nullptr.
        if (name == kFieldNames[i]) return &fields[i];
    }
    return nullptr;
}

const std::string* MWhoIsC::Field(std::string_view name) const {
    return const_cast<MWhoIsC*>(this)->Field(name);
}

std::filesystem::path CacheFileName(const std::filesystem::path& dataFolder, std::string_view prefix,
                                    std::string_view userPart) {
    // For example, prefix "w_" and user part "abc" give dataFolder/w_abc.dat.
    return dataFolder / (std::string(prefix) + std::string(userPart) + ".dat");
}

MGoogleCacheC::MGoogleCacheC(const std::filesystem::path& dataFolder, std::string_view userPart, TClock& clock)
    : MLocalCacheC(CacheFileName(dataFolder, "g_", userPart), std::make_unique<MGoogleC>(), "MGoogleC", clock) {}

int MGoogleCacheC::AddAnswer(std::unique_ptr<MGoogleC> answer) {
    return Add(std::move(answer), true, true, kLifetimeMinutes);
}

std::shared_ptr<const MGoogleC> MGoogleCacheC::GetAnswer(std::string_view url) {
    // Null when Get finds nothing; the cast also gives null for an entry of another type.
    return std::dynamic_pointer_cast<const MGoogleC>(Get(url));
}

MPhisTankCacheC::MPhisTankCacheC(const std::filesystem::path& dataFolder, std::string_view userPart, TClock& clock)
    : MLocalCacheC(CacheFileName(dataFolder, "p_", userPart), std::make_unique<MPhishTankC>(), "MPhishTankC",
                   clock) {}

int MPhisTankCacheC::AddAnswer(std::unique_ptr<MPhishTankC> answer) {
    return Add(std::move(answer), true, true, kLifetimeMinutes);
}

std::shared_ptr<const MPhishTankC> MPhisTankCacheC::GetAnswer(std::string_view url) {
    return std::dynamic_pointer_cast<const MPhishTankC>(Get(url));
}

MWhoIsCacheC::MWhoIsCacheC(const std::filesystem::path& dataFolder, std::string_view userPart, TClock& clock)
    : MLocalCacheC(CacheFileName(dataFolder, "w_", userPart), std::make_unique<MWhoIsC>(), "MWhoIsC", clock) {}

int MWhoIsCacheC::AddAnswer(std::unique_ptr<MWhoIsC> answer) {
    // The key is computed before answer is moved away, because Add takes ownership.
    std::string key = CacheKey(answer ? answer->key : std::string());
    int index = Add(std::move(answer), true, false, kLifetimeMinutes);
    if (index >= 0) {
        // After SaveNow the index is looked up again by key rather than reusing the value Add
        // returned.
        SaveNow();
        index = IndexOf(key);
    }
    return index;
}

std::shared_ptr<const MWhoIsC> MWhoIsCacheC::GetAnswer(std::string_view domain) {
    return std::dynamic_pointer_cast<const MWhoIsC>(Get(domain));
}

}  // namespace mrg
