/*
 * Collects members in memory and writes them as one libgcab cabinet. Create stores the CCAB and
 * empties the writer. AddFile validates a name, reads the whole source through the CabFileSystem
 * and appends it to members_, tracking totalBytes_ and the shared compression. FlushCabinet builds
 * the cabinet in a memory stream, checks its size, and only then opens and writes the target.
 * Every method clears the ERF first, and each fails with FCIERR_CAB_FILE until Create has
 * succeeded.
 */
#include "platform/cabinet/fci_writer.h"

#include <libgcab.h>

#include <cerrno>

#include "platform/cabinet/cab_names.h"

namespace win {

namespace {

constexpr uint64_t kNoLimit = 2147483647;

// Owners for the GLib objects of one write.
template <typename T>
struct GUnref {
    // Lets unique_ptr drop a GObject reference on every early return.
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

std::string GErrorText(GError* error) { return error != nullptr ? error->message : "unknown libgcab error"; }

}  // namespace

FciWriter::FciWriter(CabFileSystem& files) : files_(files) {}
FciWriter::~FciWriter() = default;

// LZX and Quantum map to MSZIP because only the two libgcab types are written; AddFile refuses
// out-of-range values before this is asked.
CabCompression FciWriter::EffectiveCompression(CabCompression requested) {
    return requested == CabCompression::None ? CabCompression::None : CabCompression::MSZIP;
}

bool FciWriter::Create(const CCAB& ccab, ERF* erf) {
    erf->Clear();
    if (ccab.szCab.empty()) {
        erf->Set(FCIERR_CAB_FILE, EINVAL, "no cabinet name");
        return false;
    }
    // After a flush, created_ stays true, so later AddFile calls fill the next cabinet under the
    // same szCab.
    ccab_ = ccab;
    members_.clear();
    totalBytes_ = 0;
    created_ = true;
    return true;
}

bool FciWriter::AddFile(const std::string& source, const std::string& nameInCab, CabCompression compression,
                        uint16_t date, uint16_t time, uint16_t attribs, ERF* erf) {
    erf->Clear();
    if (!created_) {
        erf->Set(FCIERR_CAB_FILE, EINVAL, "no cabinet created");
        return false;
    }
    if (static_cast<int>(compression) < 0 || static_cast<int>(compression) > 3) {
        erf->Set(FCIERR_BAD_COMPR_TYPE, 0, "compression " + std::to_string(static_cast<int>(compression)));
        return false;
    }
    // We never write a member name that a reader would have to refuse.
    std::vector<std::string> parts;
    std::string why;
    if (!SplitMemberName(nameInCab, &parts, &why)) {
        erf->Set(FCIERR_OPEN_SRC, EINVAL, why + ": \"" + nameInCab + "\"");
        return false;
    }
    std::string stored;
    // Rejoins the components with backslashes: "dir/sub/x.txt" is stored as "dir\sub\x.txt".
    for (const auto& part : parts) stored += (stored.empty() ? "" : "\\") + part;

    int error = 0;
    auto file = files_.Open(source, CabOpenMode::Read, &error);
    if (!file) {
        erf->Set(FCIERR_OPEN_SRC, error, "cannot open " + source);
        return false;
    }
    Member member{stored, {}, date, time, attribs};
    // This limit counts raw member bytes; FlushCabinet checks the finished cabinet again.
    const uint64_t cabLimit = ccab_.cb == 0 ? kNoLimit : ccab_.cb;
    char buffer[65536];
    for (;;) {
        int64_t n = file->Read(buffer, sizeof buffer);
        if (n < 0) {
            erf->Set(FCIERR_READ_SRC, errno, "cannot read " + source);
            return false;
        }
        if (n == 0) break;
        member.data.insert(member.data.end(), buffer, buffer + n);
        // Checked after each chunk so an oversized source stops early. With cb 100000 and 60000
        // bytes already added, a 50000-byte source fails at 110000. A failed AddFile leaves
        // members_ and totalBytes_ unchanged.
        if (member.data.size() > 0xFFFFFFFFull || totalBytes_ + member.data.size() > cabLimit) {
            erf->Set(FCIERR_CAB_FORMAT_LIMIT, EFBIG, "cabinet size limit reached at " + source);
            return false;
        }
    }
    const CabCompression effective = EffectiveCompression(compression);
    // The first member fixes compression_; an empty writer accepts any, so each cabinet after a
    // flush may choose again. LZX after MSZIP passes, since both become MSZIP.
    if (!members_.empty() && effective != compression_) {
        erf->Set(FCIERR_BAD_COMPR_TYPE, 0, "one compression per cabinet");
        return false;
    }
    for (const auto& other : members_) {
        // g_ascii_strcasecmp folds only ASCII letters, so "A\B" matches "a\b", but non-ASCII names
        // must match byte for byte.
        if (g_ascii_strcasecmp(other.name.c_str(), stored.c_str()) == 0) {
            erf->Set(FCIERR_OPEN_SRC, EEXIST, "member \"" + stored + "\" is already in the cabinet");
            return false;
        }
    }
    compression_ = effective;
    totalBytes_ += member.data.size();
    members_.push_back(std::move(member));
    return true;
}

bool FciWriter::FlushFolder(ERF* erf) {
    erf->Clear();
    if (!created_) {
        erf->Set(FCIERR_CAB_FILE, EINVAL, "no cabinet created");
        return false;
    }
    return true;
}

bool FciWriter::FlushCabinet(ERF* erf) {
    erf->Clear();
    if (!created_) {
        erf->Set(FCIERR_CAB_FILE, EINVAL, "no cabinet created");
        return false;
    }
    GError* rawError = nullptr;
    GPtr<GCabCabinet> cabinet(gcab_cabinet_new());
    GPtr<GCabFolder> gfolder(
        gcab_folder_new(compression_ == CabCompression::None ? GCAB_COMPRESSION_NONE : GCAB_COMPRESSION_MSZIP));
    for (const Member& member : members_) {
        GBytes* bytes = g_bytes_new(member.data.data(), member.data.size());
        GPtr<GCabFile> gfile(gcab_file_new_with_bytes(member.name.c_str(), bytes));
        g_bytes_unref(bytes);
        if (!gcab_folder_add_file(gfolder.get(), gfile.get(), FALSE, nullptr, &rawError)) {
            std::unique_ptr<GError, GErrorFree> e(rawError);
            erf->Set(FCIERR_MCI_FAIL, 0, GErrorText(rawError));
            return false;
        }
        // Unpacks the DOS fields. Month and day 0 become 1, since GLib refuses them. Fields that
        // still make no date, such as hour 31 or 30 February, leave the date unset.
        const int day = member.date & 0x1F, month = (member.date >> 5) & 0x0F, year = 1980 + (member.date >> 9);
        const int hour = member.time >> 11, minute = (member.time >> 5) & 0x3F, second = (member.time & 0x1F) * 2;
        GDateTime* when = g_date_time_new_utc(year, month < 1 ? 1 : month, day < 1 ? 1 : day, hour, minute, second);
        if (when != nullptr) {
            // libgcab stores the fields of the date-time as given: the caller's local time.
            gcab_file_set_date_time(gfile.get(), when);
            g_date_time_unref(when);
        }
        // Only the five stored attribute bits pass, and the UTF-8 name flag is set exactly when
        // the name has a non-ASCII byte: 0xA1 on an ASCII name becomes 0x21.
        uint32_t attribs =
            member.attribs & (kCabAttrReadOnly | kCabAttrHidden | kCabAttrSystem | kCabAttrArchive | kCabAttrExec);
        if (!g_str_is_ascii(member.name.c_str())) attribs |= kCabAttrNameIsUtf;
        gcab_file_set_attributes(gfile.get(), attribs);
    }
    if (!gcab_cabinet_add_folder(cabinet.get(), gfolder.get(), &rawError)) {
        std::unique_ptr<GError, GErrorFree> e(rawError);
        erf->Set(FCIERR_MCI_FAIL, 0, GErrorText(rawError));
        return false;
    }
    // Built in memory first, so a cabinet over its limit fails before the target file is created
    // or truncated.
    GPtr<GOutputStream> memory(g_memory_output_stream_new_resizable());
    if (!gcab_cabinet_write_simple(cabinet.get(), memory.get(), nullptr, nullptr, nullptr, &rawError) ||
        !g_output_stream_close(memory.get(), nullptr, &rawError)) {
        std::unique_ptr<GError, GErrorFree> e(rawError);
        erf->Set(FCIERR_MCI_FAIL, 0, GErrorText(rawError));
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory.get())));
    const size_t size = g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory.get()));
    if (size > (ccab_.cb == 0 ? kNoLimit : ccab_.cb)) {
        erf->Set(FCIERR_CAB_FORMAT_LIMIT, EFBIG, "cabinet exceeds its size limit");
        return false;
    }
    int error = 0;
    auto out = files_.Open(ccab_.szCab, CabOpenMode::Write, &error);
    if (!out) {
        erf->Set(FCIERR_CAB_FILE, error, "cannot create " + ccab_.szCab);
        return false;
    }
    // A short write counts as failure; after any failure the members stay for another flush.
    if (out->Write(data, size) != static_cast<int64_t>(size) || !out->Close()) {
        erf->Set(FCIERR_CAB_FILE, errno, "cannot write " + ccab_.szCab);
        return false;
    }
    // Empties the writer but keeps the CCAB and created_.
    members_.clear();
    totalBytes_ = 0;
    return true;
}

}  // namespace win
