// The Cabinet API as this system uses it: the error record, cabinet and member
// information, and the file access that FDI and FCI go through (the pfnopen/pfnread/...
// callbacks of the Windows API, here one small interface).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace win {

// FDI error codes (ERF::erfOper after a failed FDI call).
enum FDIERROR : int {
    FDIERROR_NONE = 0,
    FDIERROR_CABINET_NOT_FOUND = 1,
    FDIERROR_NOT_A_CABINET = 2,
    FDIERROR_UNKNOWN_CABINET_VERSION = 3,
    FDIERROR_CORRUPT_CABINET = 4,
    FDIERROR_ALLOC_FAIL = 5,
    FDIERROR_BAD_COMPR_TYPE = 6,
    FDIERROR_MDI_FAIL = 7,
    FDIERROR_TARGET_FILE = 8,
    FDIERROR_RESERVE_MISMATCH = 9,
    FDIERROR_WRONG_CABINET = 10,
    FDIERROR_USER_ABORT = 11,
};

// FCI error codes (ERF::erfOper after a failed FCI call).
enum FCIERROR : int {
    FCIERR_NONE = 0,
    FCIERR_OPEN_SRC = 1,
    FCIERR_READ_SRC = 2,
    FCIERR_ALLOC_FAIL = 3,
    FCIERR_TEMP_FILE = 4,
    FCIERR_BAD_COMPR_TYPE = 5,
    FCIERR_CAB_FILE = 6,
    FCIERR_USER_ABORT = 7,
    FCIERR_MCI_FAIL = 8,
    FCIERR_CAB_FORMAT_LIMIT = 9,
};

// The error record of one FDI or FCI call. erfType holds the system error (errno) when a
// system call was the cause, else 0. detail says more for the log; it is not part of the
// message a user sees.
struct ERF {
    int erfOper = 0;
    int erfType = 0;
    bool fError = false;
    std::string detail;

    void Set(int oper, int type, std::string why) {
        erfOper = oper;
        erfType = type;
        fError = true;
        detail = std::move(why);
    }
    void Clear() { *this = ERF{}; }
};

// Compression of a cabinet folder (the low four bits of its type field).
enum class CabCompression : int { None = 0, MSZIP = 1, Quantum = 2, LZX = 3 };

// Member attributes as the cabinet stores them.
constexpr uint16_t kCabAttrReadOnly = 0x01;
constexpr uint16_t kCabAttrHidden = 0x02;
constexpr uint16_t kCabAttrSystem = 0x04;
constexpr uint16_t kCabAttrArchive = 0x20;
constexpr uint16_t kCabAttrExec = 0x40;
constexpr uint16_t kCabAttrNameIsUtf = 0x80;

// What the is-cabinet test tells about a cabinet (FDICABINETINFO).
struct FDICABINETINFO {
    int64_t cbCabinet = 0;  // total length of the cabinet in bytes
    uint16_t cFolders = 0;
    uint16_t cFiles = 0;
    uint16_t setID = 0;
    uint16_t iCabinet = 0;  // number of this cabinet in its set
    bool fReserve = false;  // reserved areas present
    bool hasprev = false;
    bool hasnext = false;
};

// One member of a cabinet. name is UTF-8 with the cabinet's backslashes kept.
struct CabMember {
    std::string name;
    uint32_t size = 0;
    uint16_t date = 0;  // DOS date: ((year - 1980) << 9) | (month << 5) | day
    uint16_t time = 0;  // DOS time: (hour << 11) | (minute << 5) | (second / 2)
    uint16_t attribs = 0;
    CabCompression compression = CabCompression::None;
};

// One open file of the cabinet code: the cabinet being read, a member being written, a
// source being stored, a cabinet being written.
class CabFile {
public:
    virtual ~CabFile() = default;
    // Bytes read, 0 at the end, -1 on error (errno set).
    virtual int64_t Read(void* buffer, size_t bytes) = 0;
    // Bytes written, -1 on error (errno set).
    virtual int64_t Write(const void* buffer, size_t bytes) = 0;
    // whence: SEEK_SET, SEEK_CUR, SEEK_END; the new position, -1 on error.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    int64_t Tell() { return Seek(0, SEEK_CUR); }
    // Completes the file (flushes buffered data); false with errno on failure.
    virtual bool Close() { return true; }
};

enum class CabOpenMode { Read, Write };

// The file access of the cabinet code. The host implementation opens host files; a
// caller may put its own in front of it (memory streams under pseudo names).
class CabFileSystem {
public:
    virtual ~CabFileSystem() = default;
    // Null with *error = errno on failure. Write creates or truncates.
    virtual std::unique_ptr<CabFile> Open(const std::string& name, CabOpenMode mode, int* error) = 0;
};

// Host files, opened with O_CLOEXEC; writing never follows a symbolic link at the last
// component.
CabFileSystem& HostCabFileSystem();

// A CabFile over a host file descriptor it owns.
std::unique_ptr<CabFile> MakeHostCabFile(int fd);

// DOS date and time from the parts; the parts back (year 1980..2107).
uint16_t MakeDosDate(int year, int month, int day);
uint16_t MakeDosTime(int hour, int minute, int second);

}  // namespace win
