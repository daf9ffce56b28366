/*
 * Reads cabinets through an FdiReader that opens names via tStreamMan, so a cabinet can be a host
 * file or a registered memory stream. EnumerateFiles lists every member first and then hands each
 * one to the caller's callback. ExtractFiles drives FDI with an ExtractNotify: CopyFile picks and
 * opens each member's target, CloseFile finishes it, and Discard removes a partly written one.
 * CloseFile and Discard use the target_ and toStream_ left by the latest CopyFile. Every FDI
 * failure is logged and raised as EBKCabinet built from erf_.
 */
#include "common/archive/bk_cab_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "common/archive/archive_errors.h"
#include "common/archive/stream_man.h"
#include "common/log/log.h"
#include "platform/cabinet/cab_names.h"

namespace nv {

namespace fs = std::filesystem;

namespace {

TBKCabFileInfo InfoOf(const win::CabMember& m) { return TBKCabFileInfo{m.name, m.size, m.date, m.time, m.attribs}; }

// Creates the member's folders below root one by one, refusing to pass through a symbolic
// link, so that a link planted in a shared target folder cannot redirect the unpacking.
bool MakeMemberFolders(const fs::path& root, const std::vector<std::string>& parts, int* error) {
    std::error_code ec;
    // If creating the root fails but it is already a directory, the error is ignored.
    fs::create_directories(root, ec);
    if (ec && !fs::is_directory(root)) {
        *error = ec.value();
        return false;
    }
    fs::path dir = root;
    // The last part is the file name, so only the parts before it become folders; for
    // {"a","b","f.txt"} this creates root/a and then root/a/b.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        dir /= parts[i];
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0) {
            // EEXIST is tolerated because another process may create the folder between the lstat
            // and the mkdir. The lstat that follows then checks whatever is actually there.
            if (errno != ENOENT || (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)) {
                *error = errno;
                return false;
            }
            if (::lstat(dir.c_str(), &st) != 0) {
                *error = errno;
                return false;
            }
        }
        if (S_ISLNK(st.st_mode)) {
            *error = ELOOP;
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            *error = ENOTDIR;
            return false;
        }
    }
    return true;
}

// The member's DOS date and time, taken as local time.
time_t DosToTime(uint16_t date, uint16_t time) {
    struct tm tm {};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    // For example, time 0x6B2F gives 13 hours, 25 minutes and 15*2 = 30 seconds, since DOS stores
    // seconds halved.
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    // A value of -1 lets mktime work out whether daylight saving applies to that local time.
    tm.tm_isdst = -1;
    // Date 0 would give month -1 and day 0. These are raised to the first month and day so that
    // mktime gets a valid date.
    if (tm.tm_mon < 0) tm.tm_mon = 0;
    if (tm.tm_mday < 1) tm.tm_mday = 1;
    return mktime(&tm);
}

class ExtractNotify : public win::FdiNotify {
public:
    ExtractNotify(TBKCabReader& reader, std::string targetDir, const TBKCabReader::ExtractCallback& callback,
                  std::vector<std::string>& unpacked)
        : reader_(reader), targetDir_(std::move(targetDir)), callback_(callback), unpacked_(unpacked) {}

    Action CopyFile(const win::CabMember& member, std::unique_ptr<win::CabFile>* out, int* error) override {
        std::vector<std::string> parts;
        std::string why;
        if (!win::SplitMemberName(member.name, &parts, &why)) return Action::Abort;  // FDI refuses these first
        fs::path defaultTarget = fs::path(targetDir_);
        for (const auto& part : parts) defaultTarget /= part;
        std::string target = defaultTarget.string();
        if (callback_) {
            // The callback may rewrite target; the checks below then use whatever it leaves there.
            TBKCabAction action = callback_(InfoOf(member), target);
            if (action == TBKCabAction::Abort) return Action::Abort;
            if (action == TBKCabAction::Skip) return Action::Skip;
        }
        if (target.empty()) return Action::Skip;
        target_ = target;
        // A target that names a registered memory stream is written to memory instead of disk.
        // Such targets skip folder creation and timestamps.
        toStream_ = tStreamMan::Instance().IsStreamName(target);
        if (toStream_) {
            // Members larger than kMaxMemoryMember (256 MiB) are refused with EFBIG before any
            // memory is used.
            if (member.size > TBKCabReader::kMaxMemoryMember) {
                *error = EFBIG;
                return Action::Abort;
            }
            *out = tStreamMan::Instance().Open(target, win::CabOpenMode::Write, error);
            return *out ? Action::Extract : Action::Abort;
        }
        // Only the unchanged default target gets the link-refusing folder walk. A target changed
        // by the callback just gets create_directories, and any failure there shows up when open
        // fails.
        if (target == defaultTarget.string()) {
            if (!MakeMemberFolders(targetDir_, parts, error)) return Action::Abort;
        } else {
            std::error_code ec;
            fs::create_directories(fs::path(target).parent_path(), ec);
        }
        struct stat st {};
        // An existing read-only regular file is either skipped (KeepReadOnly) or given the owner
        // write bit so that the truncating open can succeed.
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
            if (reader_.KeepReadOnly) return Action::Skip;
            ::chmod(target.c_str(), (st.st_mode & 07777) | S_IWUSR);
        }
        // O_NOFOLLOW makes the open fail if the final name is a symbolic link, instead of writing
        // through it. An existing file is truncated, and new files get 0666 less the umask.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            *error = errno;
            return Action::Abort;
        }
        *out = win::MakeHostCabFile(fd);
        return Action::Extract;
    }

    bool CloseFile(const win::CabMember& member, std::unique_ptr<win::CabFile> out, int* error) override {
        if (!out->Close()) {
            *error = errno;
            return false;
        }
        out.reset();
        if (!toStream_) {
            struct timespec times[2];
            // Access and modification times are both set to the member's DOS stamp, with no
            // fractional seconds.
            times[0].tv_sec = times[1].tv_sec = DosToTime(member.date, member.time);
            times[0].tv_nsec = times[1].tv_nsec = 0;
            if (::utimensat(AT_FDCWD, target_.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
                *error = errno;
                return false;
            }
            // Of the member's attributes only read-only has a meaning here.
            if ((member.attribs & win::kCabAttrReadOnly) != 0) {
                struct stat st {};
                // Masking with 07555 clears every write bit and keeps all other permission bits.
                if (::stat(target_.c_str(), &st) == 0) ::chmod(target_.c_str(), st.st_mode & 07555);
            }
        }
        // A member is recorded only after its close, times and rights have all succeeded; stream
        // targets are recorded too.
        unpacked_.push_back(target_);
        return true;
    }

    void Discard(const win::CabMember&, std::unique_ptr<win::CabFile> out) override {
        out.reset();
        if (!toStream_) ::unlink(target_.c_str());  // no half-written member stays behind
    }

private:
    TBKCabReader& reader_;
    std::string targetDir_;
    const TBKCabReader::ExtractCallback& callback_;
    std::vector<std::string>& unpacked_;
    std::string target_;
    bool toStream_ = false;
};

}  // namespace

TBKCabReader::TBKCabReader() = default;

bool TBKCabReader::IsCabinet(const std::string& cabinet, win::FDICABINETINFO* info) {
    win::FdiReader fdi(tStreamMan::Instance());
    win::FDICABINETINFO local;
    // Callers that pass no info still need somewhere for FDI to write, so a local struct is used
    // instead.
    return fdi.IsCabinet(cabinet, info != nullptr ? info : &local, &erf_);
}

bool TBKCabReader::IsCabinet(TMemoryStream& stream, win::FDICABINETINFO* info) {
    // The stream is registered under a name only for the duration of this call.
    TStreamRegistration registration(stream);
    return IsCabinet(registration.Name(), info);
}

void TBKCabReader::EnumerateFiles(const std::string& cabinet, const EnumCallback& callback) {
    win::FdiReader fdi(tStreamMan::Instance());
    std::vector<win::CabMember> members;
    if (!fdi.List(cabinet, &members, &erf_)) {
        LogError("TBKCabReader.EnumerateFiles " + cabinet + ": " + erf_.detail);
        throw EBKCabinet(CabinetErrorMessage(false, erf_), erf_.erfOper);
    }
    for (const auto& member : members) {
        // Skip and Continue behave the same here. Abort records a user-abort error naming the
        // member, which becomes the "FDI aborted" exception.
        if (callback && callback(InfoOf(member)) == TBKCabAction::Abort) {
            erf_.Set(win::FDIERROR_USER_ABORT, 0, "aborted at \"" + member.name + "\"");
            throw EBKCabinet(CabinetErrorMessage(false, erf_), erf_.erfOper);
        }
    }
}

void TBKCabReader::ExtractFiles(const std::string& cabinet, const std::string& targetDir,
                                const ExtractCallback& callback) {
    // The list is cleared first, so after a throw it holds only the members written before the
    // failure.
    unpacked_.clear();
    win::FdiReader fdi(tStreamMan::Instance());
    fdi.SetLimits(limits_);
    ExtractNotify notify(*this, targetDir, callback, unpacked_);
    if (!fdi.Copy(cabinet, notify, &erf_)) {
        LogError("TBKCabReader.ExtractFiles " + cabinet + ": " + erf_.detail);
        throw EBKCabinet(CabinetErrorMessage(false, erf_), erf_.erfOper);
    }
}

}  // namespace nv
