// FDI: reading cabinets (built on libmspack, which reads MSZIP, LZX and Quantum folders).
// One reader serves one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cabinet/cab_types.h"

namespace win {

// Bounds on what one Copy may unpack, so that a small hostile cabinet cannot fill a disk
// or memory.
struct FdiLimits {
    uint64_t maxMemberSize = 0xFFFFFFFFull;      // the format's own limit
    uint64_t maxTotalSize = 4ull << 30;          // all members unpacked by one Copy
};

// The notifications of FDICopy.
class FdiNotify {
public:
    enum class Action { Extract, Skip, Abort };
    virtual ~FdiNotify() = default;
    // fdintCOPY_FILE: Extract after setting *out to where the member's bytes go, Skip, or
    // Abort. *error may carry the errno of a failed open (then return Abort).
    virtual Action CopyFile(const CabMember& member, std::unique_ptr<CabFile>* out, int* error) = 0;
    // fdintCLOSE_FILE_INFO: all of the member's bytes are in out. false (with *error) fails
    // the copy with FDIERROR_TARGET_FILE.
    virtual bool CloseFile(const CabMember& member, std::unique_ptr<CabFile> out, int* error) = 0;
    // The member could not be unpacked completely; out holds what was written.
    virtual void Discard(const CabMember& member, std::unique_ptr<CabFile> out) = 0;
};

class FdiReader {
public:
    explicit FdiReader(CabFileSystem& files = HostCabFileSystem());
    ~FdiReader();
    FdiReader(const FdiReader&) = delete;
    FdiReader& operator=(const FdiReader&) = delete;

    void SetLimits(const FdiLimits& limits) { limits_ = limits; }
    const FdiLimits& Limits() const { return limits_; }

    // FDIIsCabinet: true when the named file is a cabinet this reader can read.
    bool IsCabinet(const std::string& cabinet, FDICABINETINFO* info, ERF* erf);
    // The members in cabinet order.
    bool List(const std::string& cabinet, std::vector<CabMember>* members, ERF* erf);
    // FDICopy: every member is offered to notify in cabinet order. A cabinet holding a
    // member whose name could reach outside a target folder (see SplitMemberName) is
    // refused whole with FDIERROR_CORRUPT_CABINET before anything is unpacked.
    bool Copy(const std::string& cabinet, FdiNotify& notify, ERF* erf);

    struct Impl;

private:
    CabFileSystem& files_;
    FdiLimits limits_;
};

}  // namespace win
