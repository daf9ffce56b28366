/*
 * Reads cabinets for FdiReader by routing libmspack's file operations through a CabFileSystem
 * instead of host files. Each public call builds a fresh Impl, whose Context and callback table
 * live only for that call. Impl::Open checks the header itself, then lets libmspack parse the
 * tables. Copy validates every member name first. Then, for each accepted member, it parks the
 * caller's target in Context, asks libmspack to extract to the reserved sink name, and takes the
 * target back once the callbacks close it. The write callback caps output at the member's declared
 * size, and callbacks record errno values so libmspack's error codes can be mapped to FDIERROR
 * values.
 */
#include "platform/cabinet/fdi_reader.h"

#include <mspack.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/cabinet/cab_names.h"

namespace win {

namespace {

// The name under which a Copy hands libmspack the member's output; it cannot be a host
// file name because of the leading NUL-free control byte.
constexpr const char* kSinkName = "\x01nv-cab-sink";
// Bytes of the cabinet header read by Impl::Open; every offset it uses (the signature, 8, and 24
// to 29) falls inside these bytes.
constexpr size_t kHeaderSize = 36;

struct Context;

// The state behind each mspack_file pointer that libmspack holds. sink marks the member's output,
// and written and limit are used only for that output.
struct Handle {
    Context* ctx = nullptr;
    std::unique_ptr<CabFile> file;
    bool sink = false;
    uint64_t written = 0;
    uint64_t limit = 0;
};

// State shared by the libmspack callbacks during one call of the reader.
struct Context {
    CabFileSystem* files = nullptr;
    // The errno of the most recent failing callback, kept because libmspack reports only its own
    // error codes.
    int lastErrno = 0;
    std::unique_ptr<CabFile> pendingSink;  // handed to the next open of kSinkName
    // Byte cap copied into the sink's Handle; Copy sets it to the member's declared size.
    uint64_t sinkLimit = 0;
    std::unique_ptr<CabFile> finishedSink;  // given back when the sink is closed
    // Bytes the sink had accepted when it was closed, compared with the declared size to catch
    // short output.
    uint64_t sinkWritten = 0;
};

// base must stay the first member, because libmspack hands back the mspack_system pointer and
// SysOpen casts it to System to reach ctx.
struct System {
    mspack_system base;
    Context* ctx;
};

// Opening the sink name takes the target parked in pendingSink, so that open succeeds once per
// Copy step; a second open, or an open that is not for writing, fails with EINVAL. Any other name
// goes to the CabFileSystem for reading only, with ENOENT when it fails without giving an errno.
mspack_file* SysOpen(mspack_system* self, const char* filename, int mode) {
    Context* ctx = reinterpret_cast<System*>(self)->ctx;
    auto handle = std::make_unique<Handle>();
    handle->ctx = ctx;
    if (std::strcmp(filename, kSinkName) == 0) {
        if (mode != MSPACK_SYS_OPEN_WRITE || !ctx->pendingSink) {
            ctx->lastErrno = EINVAL;
            return nullptr;
        }
        handle->file = std::move(ctx->pendingSink);
        handle->sink = true;
        handle->limit = ctx->sinkLimit;
    } else {
        if (mode != MSPACK_SYS_OPEN_READ) {
            // The cabinet reader never writes anywhere but to a member's sink.
            ctx->lastErrno = EACCES;
            return nullptr;
        }
        int error = 0;
        handle->file = ctx->files->Open(filename, CabOpenMode::Read, &error);
        if (!handle->file) {
            ctx->lastErrno = error != 0 ? error : ENOENT;
            return nullptr;
        }
    }
    // Ownership passes to libmspack until it calls SysClose.
    return reinterpret_cast<mspack_file*>(handle.release());
}

// Adopts the handle so it is freed here. A sink's target is moved to finishedSink along with its
// byte count instead of being destroyed; any other file is released with the handle.
void SysClose(mspack_file* file) {
    std::unique_ptr<Handle> handle(reinterpret_cast<Handle*>(file));
    if (handle->sink) {
        handle->ctx->finishedSink = std::move(handle->file);
        handle->ctx->sinkWritten = handle->written;
    }
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
    auto* handle = reinterpret_cast<Handle*>(file);
    // The sink is write-only and cabinet files are read-only, so a read on the sink is refused.
    if (bytes < 0 || handle->sink) return -1;
    int64_t n = handle->file->Read(buffer, static_cast<size_t>(bytes));
    if (n < 0) handle->ctx->lastErrno = errno;
    return static_cast<int>(n);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
    auto* handle = reinterpret_cast<Handle*>(file);
    if (bytes < 0 || !handle->sink) return -1;
    // Refuses any write that would carry the member past its declared size. With limit 5 and
    // written 4, a 2-byte write gives 6 > 5 and fails with EFBIG, which libmspack reports as a
    // write error.
    if (handle->written + static_cast<uint64_t>(bytes) > handle->limit) {
        handle->ctx->lastErrno = EFBIG;
        return -1;
    }
    int64_t n = handle->file->Write(buffer, static_cast<size_t>(bytes));
    // A short write fails the whole call; EIO is recorded when the file returned a count but set
    // no errno.
    if (n != bytes) {
        handle->ctx->lastErrno = n < 0 ? errno : EIO;
        return -1;
    }
    handle->written += static_cast<uint64_t>(n);
    return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
    auto* handle = reinterpret_cast<Handle*>(file);
    // Maps libmspack's seek modes to the stdio ones; any mode other than start or current is taken
    // as relative to the end.
    int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    if (handle->file->Seek(offset, whence) < 0) {
        handle->ctx->lastErrno = errno;
        return -1;
    }
    // libmspack expects 0 on success, not the new offset.
    return 0;
}

off_t SysTell(mspack_file* file) { return reinterpret_cast<Handle*>(file)->file->Tell(); }

// libmspack's warnings concern details we do not act on.
void SysMessage(mspack_file*, const char*, ...) {}

// libmspack's allocation hooks go straight to the C heap.
void* SysAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void SysFree(void* ptr) { std::free(ptr); }
// libmspack passes the source first; memmove keeps overlapping ranges correct.
void SysCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

// Little-endian readers for raw header fields: the bytes 0x34 0x12 give 0x1234.
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Short text for a libmspack error code, used in ERF details.
const char* MspackErrorName(int code) {
    switch (code) {
        case MSPACK_ERR_OK: return "no error";
        case MSPACK_ERR_ARGS: return "bad arguments";
        case MSPACK_ERR_OPEN: return "open failed";
        case MSPACK_ERR_READ: return "read failed or data truncated";
        case MSPACK_ERR_WRITE: return "write failed";
        case MSPACK_ERR_SEEK: return "seek failed";
        case MSPACK_ERR_NOMEMORY: return "out of memory";
        case MSPACK_ERR_SIGNATURE: return "bad signature";
        case MSPACK_ERR_DATAFORMAT: return "bad data format";
        case MSPACK_ERR_CHECKSUM: return "checksum mismatch";
        case MSPACK_ERR_DECRUNCH: return "decompression failed";
        default: return "unknown error";
    }
}

}  // namespace

// Owns one decompressor and one open cabinet for a single reader call. sys.ctx points at ctx
// inside the same object, so a copy would point into the wrong object; that is why copying is
// deleted.
struct FdiReader::Impl {
    Context ctx;
    System sys{};
    mscab_decompressor* cabd = nullptr;
    mscabd_cabinet* cab = nullptr;

    explicit Impl(CabFileSystem& files) {
        ctx.files = &files;
        sys.base.open = SysOpen;
        sys.base.close = SysClose;
        sys.base.read = SysRead;
        sys.base.write = SysWrite;
        sys.base.seek = SysSeek;
        sys.base.tell = SysTell;
        sys.base.message = SysMessage;
        sys.base.alloc = SysAlloc;
        sys.base.free = SysFree;
        sys.base.copy = SysCopy;
        sys.base.null_ptr = nullptr;
        sys.ctx = &ctx;
    }
    // The cabinet is closed through the decompressor, so it must go first.
    ~Impl() {
        if (cab != nullptr) cabd->close(cabd, cab);
        if (cabd != nullptr) mspack_destroy_cab_decompressor(cabd);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Checks the fixed header ourselves (libmspack only warns about versions), then lets
    // libmspack read the folder and file tables.
    bool Open(const std::string& name, FDICABINETINFO* info, ERF* erf) {
        int error = 0;
        auto file = ctx.files->Open(name, CabOpenMode::Read, &error);
        if (!file) {
            erf->Set(FDIERROR_CABINET_NOT_FOUND, error, "cannot open " + name);
            return false;
        }
        unsigned char head[kHeaderSize];
        size_t got = 0;
        // Loops because Read may return fewer bytes than asked for; a zero return is end of file
        // and leaves got short.
        while (got < kHeaderSize) {
            int64_t n = file->Read(head + got, kHeaderSize - got);
            if (n < 0) {
                erf->Set(FDIERROR_CABINET_NOT_FOUND, errno, "cannot read " + name);
                return false;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        // Fewer than kHeaderSize bytes, including an empty file, count as not a cabinet rather
        // than as a read error.
        if (got < kHeaderSize || std::memcmp(head, "MSCF", 4) != 0) {
            erf->Set(FDIERROR_NOT_A_CABINET, 0, "no cabinet header");
            return false;
        }
        // Byte 25 is the major version and byte 24 the minor; only major version 1 is accepted.
        if (head[25] != 1) {
            erf->Set(FDIERROR_UNKNOWN_CABINET_VERSION, 0,
                     "cabinet version " + std::to_string(head[25]) + "." + std::to_string(head[24]));
            return false;
        }
        // The real file length; the header's own size field at offset 8 is used only when this
        // seek fails.
        int64_t length = file->Seek(0, SEEK_END);
        // Closes this handle before libmspack opens the same name again through SysOpen.
        file.reset();

        int selftest = 0;
        // Checks that libmspack was built with type sizes matching this program.
        MSPACK_SYS_SELFTEST(selftest);
        if (selftest != MSPACK_ERR_OK) {
            erf->Set(FDIERROR_ALLOC_FAIL, 0, "libmspack self-test failed");
            return false;
        }
        cabd = mspack_create_cab_decompressor(&sys.base);
        if (cabd == nullptr) {
            erf->Set(FDIERROR_ALLOC_FAIL, ENOMEM, "cannot create the cabinet decompressor");
            return false;
        }
        // Repair and salvage are turned off so that damaged data fails with an error instead of
        // yielding partial members.
        cabd->set_param(cabd, MSCABD_PARAM_FIXMSZIP, 0);
        cabd->set_param(cabd, MSCABD_PARAM_SALVAGE, 0);
        // Cleared so that a failed open reports only an errno set during this open.
        ctx.lastErrno = 0;
        cab = cabd->open(cabd, name.c_str());
        if (cab == nullptr) {
            int code = cabd->last_error(cabd);
            std::string why = std::string("libmspack: ") + MspackErrorName(code);
            switch (code) {
                // Here MSPACK_ERR_OPEN means the CabFileSystem refused the name, so its errno is
                // passed on. Every other failure, such as a truncated file table giving a read
                // error, counts as a corrupt cabinet.
                case MSPACK_ERR_OPEN: erf->Set(FDIERROR_CABINET_NOT_FOUND, ctx.lastErrno, why); break;
                case MSPACK_ERR_NOMEMORY: erf->Set(FDIERROR_ALLOC_FAIL, ENOMEM, why); break;
                case MSPACK_ERR_SIGNATURE: erf->Set(FDIERROR_NOT_A_CABINET, 0, why); break;
                default: erf->Set(FDIERROR_CORRUPT_CABINET, 0, why); break;
            }
            return false;
        }
        if (info != nullptr) {
            // The counts come from the raw header at offsets 26 and 28; the set data and flags
            // come from libmspack's parse.
            info->cbCabinet = length >= 0 ? length : Le32(head + 8);
            info->cFolders = Le16(head + 26);
            info->cFiles = Le16(head + 28);
            info->setID = cab->set_id;
            info->iCabinet = cab->set_index;
            info->fReserve = (cab->flags & MSCAB_HDR_RESV) != 0;
            info->hasprev = (cab->flags & MSCAB_HDR_PREVCAB) != 0;
            info->hasnext = (cab->flags & MSCAB_HDR_NEXTCAB) != 0;
        }
        return true;
    }

    // Builds the description the caller sees. The compression is the low four bits of the folder's
    // type, because the higher bits hold method parameters; a member without a folder reports 0.
    static CabMember Describe(const mscabd_file* f) {
        CabMember m;
        m.name = MemberNameToUtf8(f->filename != nullptr ? f->filename : "",
                                  (f->attribs & MSCAB_ATTRIB_UTF_NAME) != 0);
        m.size = f->length;
        m.date = MakeDosDate(f->date_y, f->date_m, f->date_d);
        m.time = MakeDosTime(f->time_h, f->time_m, f->time_s);
        m.attribs = static_cast<uint16_t>(f->attribs);
        m.compression = static_cast<CabCompression>(f->folder != nullptr ? (f->folder->comp_type & 0x0F) : 0);
        return m;
    }
};

FdiReader::FdiReader(CabFileSystem& files) : files_(files) {}
FdiReader::~FdiReader() = default;

// Every call opens the cabinet afresh; nothing is kept between calls.
bool FdiReader::IsCabinet(const std::string& cabinet, FDICABINETINFO* info, ERF* erf) {
    erf->Clear();
    Impl impl(files_);
    return impl.Open(cabinet, info, erf);
}

// Lists without checking member names, so a cabinet that Copy refuses can still be listed.
bool FdiReader::List(const std::string& cabinet, std::vector<CabMember>* members, ERF* erf) {
    erf->Clear();
    members->clear();
    Impl impl(files_);
    if (!impl.Open(cabinet, nullptr, erf)) return false;
    for (const mscabd_file* f = impl.cab->files; f != nullptr; f = f->next) members->push_back(Impl::Describe(f));
    return true;
}

bool FdiReader::Copy(const std::string& cabinet, FdiNotify& notify, ERF* erf) {
    erf->Clear();
    Impl impl(files_);
    if (!impl.Open(cabinet, nullptr, erf)) return false;

    // A hostile name refuses the whole cabinet before any member is written.
    std::vector<std::string> parts;
    std::string why;
    // This first pass only validates, so any bad name ends the call before CopyFile is ever
    // called.
    for (const mscabd_file* f = impl.cab->files; f != nullptr; f = f->next) {
        CabMember m = Impl::Describe(f);
        if (!SplitMemberName(m.name, &parts, &why)) {
            erf->Set(FDIERROR_CORRUPT_CABINET, 0, why + ": \"" + m.name + "\"");
            return false;
        }
    }

    uint64_t total = 0;
    for (mscabd_file* f = impl.cab->files; f != nullptr; f = f->next) {
        CabMember member = Impl::Describe(f);
        std::unique_ptr<CabFile> out;
        int error = 0;
        // An Abort with a nonzero error means the caller failed to create the target; with zero it
        // is a plain user abort.
        FdiNotify::Action action = notify.CopyFile(member, &out, &error);
        if (action == FdiNotify::Action::Abort) {
            if (error != 0) {
                erf->Set(FDIERROR_TARGET_FILE, error, "cannot create the target of \"" + member.name + "\"");
            } else {
                erf->Set(FDIERROR_USER_ABORT, 0, "aborted at \"" + member.name + "\"");
            }
            return false;
        }
        if (action == FdiNotify::Action::Skip) continue;
        if (!out) {
            erf->Set(FDIERROR_TARGET_FILE, EINVAL, "no target for \"" + member.name + "\"");
            return false;
        }
        // Limits are checked against the declared size before anything is unpacked. With
        // maxTotalSize 100, a 5-byte member brings total to 5; a following 200000-byte member
        // gives 200005 > 100 and is refused, with its target handed back through Discard.
        if (member.size > limits_.maxMemberSize || total + member.size > limits_.maxTotalSize) {
            notify.Discard(member, std::move(out));
            erf->Set(FDIERROR_TARGET_FILE, EFBIG, "size limit exceeded at \"" + member.name + "\"");
            return false;
        }
        // -1 marks a member without a folder; the bound refuses any type above LZX, such as 7.
        int comp = f->folder != nullptr ? (f->folder->comp_type & 0x0F) : -1;
        if (comp < 0 || comp > MSCAB_COMP_LZX) {
            notify.Discard(member, std::move(out));
            erf->Set(FDIERROR_BAD_COMPR_TYPE, 0, "compression type " + std::to_string(comp));
            return false;
        }
        total += member.size;
        // Parks the target for SysOpen and resets the per-member results so that nothing carries
        // over from the previous member.
        impl.ctx.pendingSink = std::move(out);
        // Capping the sink at the declared size makes any longer output fail as a write error.
        impl.ctx.sinkLimit = member.size;
        impl.ctx.finishedSink.reset();
        impl.ctx.sinkWritten = 0;
        impl.ctx.lastErrno = 0;
        int rc = impl.cabd->extract(impl.cabd, f, kSinkName);
        // The target comes back through SysClose, or it still sits in pendingSink if libmspack
        // never opened the sink.
        std::unique_ptr<CabFile> written = std::move(impl.ctx.finishedSink);
        if (!written) written = std::move(impl.ctx.pendingSink);  // the sink was never opened
        // Equal sizes are required even when libmspack succeeds, so output shorter than declared
        // also fails.
        if (rc != MSPACK_ERR_OK || impl.ctx.sinkWritten != member.size) {
            if (written) notify.Discard(member, std::move(written));
            std::string detail = std::string("libmspack: ") + MspackErrorName(rc) + " at \"" + member.name + "\"";
            switch (rc) {
                case MSPACK_ERR_WRITE: erf->Set(FDIERROR_TARGET_FILE, impl.ctx.lastErrno, detail); break;
                case MSPACK_ERR_NOMEMORY: erf->Set(FDIERROR_ALLOC_FAIL, ENOMEM, detail); break;
                case MSPACK_ERR_DECRUNCH: erf->Set(FDIERROR_MDI_FAIL, 0, detail); break;
                // EINVAL from SysOpen means the sink open was refused, which is a target problem;
                // any other open error comes from reopening the cabinet.
                case MSPACK_ERR_OPEN:
                    erf->Set(impl.ctx.lastErrno == EINVAL ? FDIERROR_TARGET_FILE : FDIERROR_CABINET_NOT_FOUND,
                             impl.ctx.lastErrno, detail);
                    break;
                default: erf->Set(FDIERROR_CORRUPT_CABINET, 0, detail); break;
            }
            return false;
        }
        error = 0;
        // Ownership of the completed target passes to the notifier.
        if (!notify.CloseFile(member, std::move(written), &error)) {
            erf->Set(FDIERROR_TARGET_FILE, error, "cannot complete \"" + member.name + "\"");
            return false;
        }
    }
    return true;
}

}  // namespace win
