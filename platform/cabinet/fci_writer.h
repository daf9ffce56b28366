// FCI: writing cabinets (built on libgcab). What libgcab can write bounds what we write:
// - uncompressed and MSZIP only: a request for LZX or Quantum is written as MSZIP
//   (EffectiveCompression tells);
// - one folder per cabinet: FlushFolder starts no new folder, all members of a cabinet
//   share one compression (another one fails with FCIERR_BAD_COMPR_TYPE) and member names
//   are unique in a cabinet, letter case ignored (a repeated name fails with
//   FCIERR_OPEN_SRC and EEXIST);
// - no cabinet sets: a cabinet that would exceed its size limit fails with
//   FCIERR_CAB_FORMAT_LIMIT.
// One writer serves one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cabinet/cab_types.h"

namespace win {

// The cabinet parameters of FCICreate.
struct CCAB {
    uint32_t cb = 0;              // maximum cabinet size; 0 means 2147483647
    uint32_t cbFolderThresh = 0;  // kept; every cabinet is one folder
    uint16_t setID = 0;
    int iCab = 1;
    int iDisk = 1;
    std::string szDisk;  // disk name (kept for cabinet sets, which are not written)
    std::string szCab;   // the cabinet's file name, opened through the writer's CabFileSystem
};

class FciWriter {
public:
    explicit FciWriter(CabFileSystem& files = HostCabFileSystem());
    ~FciWriter();
    FciWriter(const FciWriter&) = delete;
    FciWriter& operator=(const FciWriter&) = delete;

    // What libgcab writes for a requested compression.
    static CabCompression EffectiveCompression(CabCompression requested);

    // FCICreate: starts a new cabinet; members added earlier and not flushed are dropped.
    bool Create(const CCAB& ccab, ERF* erf);
    // FCIAddFile: reads the source now (through the CabFileSystem) and stores it under
    // nameInCab (a relative name with "\" between folders) with the given DOS date, time and
    // attributes.
    bool AddFile(const std::string& source, const std::string& nameInCab, CabCompression compression,
                 uint16_t date, uint16_t time, uint16_t attribs, ERF* erf);
    // FCIFlushFolder: completes the folder's data; members added later join the same folder.
    bool FlushFolder(ERF* erf);
    // FCIFlushCabinet: writes the cabinet file. The writer is then empty.
    bool FlushCabinet(ERF* erf);

    bool IsCreated() const { return created_; }

private:
    struct Member {
        std::string name;
        std::vector<uint8_t> data;
        uint16_t date, time, attribs;
    };

    CabFileSystem& files_;
    CCAB ccab_;
    bool created_ = false;
    CabCompression compression_ = CabCompression::None;
    uint64_t totalBytes_ = 0;
    std::vector<Member> members_;
};

}  // namespace win
