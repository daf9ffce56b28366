// The answers of the reputation sources as cache entries, and the three caches that keep
// them in the data folder:
//   MGoogleCacheC   "g_<user>.dat"  30 minutes       saved at most once a minute on Add
//   MPhisTankCacheC "p_<user>.dat"  360 minutes      saved at most once a minute on Add
//   MWhoIsCacheC    "w_<user>.dat"  43200 minutes    saved at once after every Add
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "addon/engine/cache/local_cache.h"

namespace mrg {

// Google reputation of a URL. Stored after the base fields: flags as two raw bytes, then
// matched URL part, matched hash code and database date.
class MGoogleC : public MLocalCacheObjectC {
public:
    static constexpr uint16_t kMalware = 1;   // bit 0
    static constexpr uint16_t kPhishing = 2;  // bit 1

    bool IsHit() const override { return flags != 0; }
    std::unique_ptr<MLocalCacheObjectC> Create(const std::string& key) const override;
    bool Load(TCryptFileReader& reader) override;
    bool Save(TCryptFileWriter& writer) const override;

    uint16_t flags = 0;
    std::string matchedUrlPart, matchedHashCode, dateOfDb;
    std::string error;  // not stored
};

// PhishTank's answer about a URL. Stored after the base fields: the entry number, then in
// database, verified and valid as one byte each.
class MPhishTankC : public MLocalCacheObjectC {
public:
    bool IsHit() const override { return inDatabase && valid; }
    std::unique_ptr<MLocalCacheObjectC> Create(const std::string& key) const override;
    bool Load(TCryptFileReader& reader) override;
    bool Save(TCryptFileWriter& writer) const override;

    std::string phishId;
    bool inDatabase = false, verified = false, valid = false;
};

// WHOIS and traffic data of a domain (item version 2). Stored after the base fields: the
// IP address and the nineteen fields in kFieldNames order; version-1 entries lack l_isp,
// d_ad2, r_tod and r_wek.
class MWhoIsC : public MLocalCacheObjectC {
public:
    static constexpr size_t kFieldCount = 19;
    static const std::array<const char*, kFieldCount> kFieldNames;

    MWhoIsC() { itemVersion = 2; }
    bool IsHit() const override { return false; }
    std::unique_ptr<MLocalCacheObjectC> Create(const std::string& key) const override;
    bool Load(TCryptFileReader& reader) override;
    bool Save(TCryptFileWriter& writer) const override;

    // The field of that name ("l_cty", ...), or nullptr.
    std::string* Field(std::string_view name);
    const std::string* Field(std::string_view name) const;

    std::string ip;
    std::array<std::string, kFieldCount> fields;
    bool loaded = false;
};

// File names of the caches: prefix, the user part, ".dat".
std::filesystem::path CacheFileName(const std::filesystem::path& dataFolder, std::string_view prefix,
                                    std::string_view userPart);

class MGoogleCacheC : public MLocalCacheC {
public:
    static constexpr double kLifetimeMinutes = 30;
    MGoogleCacheC(const std::filesystem::path& dataFolder, std::string_view userPart,
                  TClock& clock = SystemClock());
    // Adds with the cache's lifetime and saving policy; index or -1.
    int AddAnswer(std::unique_ptr<MGoogleC> answer);
    std::shared_ptr<const MGoogleC> GetAnswer(std::string_view url);
};

class MPhisTankCacheC : public MLocalCacheC {
public:
    static constexpr double kLifetimeMinutes = 360;
    MPhisTankCacheC(const std::filesystem::path& dataFolder, std::string_view userPart,
                    TClock& clock = SystemClock());
    int AddAnswer(std::unique_ptr<MPhishTankC> answer);
    std::shared_ptr<const MPhishTankC> GetAnswer(std::string_view url);
};

class MWhoIsCacheC : public MLocalCacheC {
public:
    static constexpr double kLifetimeMinutes = 43200;
    MWhoIsCacheC(const std::filesystem::path& dataFolder, std::string_view userPart,
                 TClock& clock = SystemClock());
    int AddAnswer(std::unique_ptr<MWhoIsC> answer);
    std::shared_ptr<const MWhoIsC> GetAnswer(std::string_view domain);
};

}  // namespace mrg
