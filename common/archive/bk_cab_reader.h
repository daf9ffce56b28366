// The cabinet reader: is-cabinet test, listing and unpacking over FDI. Member targets are
// host paths; a target that is a registered stream name (tStreamMan) receives the member in
// memory. Failures raise EBKCabinet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/archive/memory_stream.h"
#include "platform/cabinet/fdi_reader.h"

namespace nv {

struct TBKCabFileInfo {
    std::string Name;  // the member's path inside the cabinet, "\" between folders
    uint32_t Size = 0;
    uint16_t Date = 0;  // DOS date and time, local time
    uint16_t Time = 0;
    uint16_t Attributes = 0;  // win::kCabAttr* bits
};

enum class TBKCabAction { Continue, Skip, Abort };

class TBKCabReader {
public:
    // Per member while listing: Continue or Skip go on, Abort stops (raising "FDI aborted").
    using EnumCallback = std::function<TBKCabAction(const TBKCabFileInfo&)>;
    // Per member while unpacking: may change the target (an empty target skips the member),
    // skip it or abort.
    using ExtractCallback = std::function<TBKCabAction(const TBKCabFileInfo&, std::string& target)>;

    // Memory targets hold at most this many bytes per member.
    static constexpr uint64_t kMaxMemoryMember = 256ull << 20;

    TBKCabReader();

    // FDIIsCabinet on a file or a registered stream name; never raises.
    bool IsCabinet(const std::string& cabinet, win::FDICABINETINFO* info = nullptr);
    bool IsCabinet(TMemoryStream& stream, win::FDICABINETINFO* info = nullptr);

    void EnumerateFiles(const std::string& cabinet, const EnumCallback& callback);
    // Unpacks under targetDir (created as needed), keeping the members' folders. Only
    // the cabinet's own member paths are confined to targetDir; a callback that changes a
    // target chooses it freely.
    void ExtractFiles(const std::string& cabinet, const std::string& targetDir, const ExtractCallback& callback = {});

    // Skip members whose existing target is read-only (else the target is made writable).
    bool KeepReadOnly = false;
    // The files written by the last ExtractFiles.
    const std::vector<std::string>& UnpackedFiles() const { return unpacked_; }
    void SetLimits(const win::FdiLimits& limits) { limits_ = limits; }
    // The error record of the last FDI call.
    const win::ERF& LastError() const { return erf_; }

private:
    std::vector<std::string> unpacked_;
    win::FdiLimits limits_;
    win::ERF erf_;
};

}  // namespace nv
