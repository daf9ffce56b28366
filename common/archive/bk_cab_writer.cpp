/*
 * Writes cabinets through an FciWriter that opens names via tStreamMan. Calls must follow the
 * order Create, then AddFile and optionally FlushFolder, then FlushCabinet. AddFile, FlushFolder
 * and FlushCabinet throw if no Create has run. When the output is a memory stream, its
 * registration is kept from Create until FlushCabinet. Each FCI failure is logged and raised as
 * EBKCabinet with the FCI texts.
 */
#include "common/archive/bk_cab_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "common/archive/archive_errors.h"
#include "common/log/log.h"

namespace nv {

namespace {

std::string ReplaceStar(std::string text, int number) {
    auto star = text.find('*');
    // Only the first '*' is replaced; a text with no star is returned unchanged.
    if (star != std::string::npos) text.replace(star, 1, std::to_string(number));
    return text;
}

}  // namespace

TBKCabWriter::TBKCabWriter() = default;
TBKCabWriter::~TBKCabWriter() = default;

std::string TBKCabWriter::CabinetName(const std::string& cabinet, int number) const {
    std::string pattern = CabinetNameTemplate;
    if (pattern.empty()) {
        pattern = cabinet;
        auto slash = pattern.find_last_of('/');
        auto dot = pattern.find_last_of('.');
        // With no template, a '*' goes before the extension, so "/d/out.cab" with 3 gives
        // "/d/out3.cab". If the last dot lies in a folder name, as in "/d.x/out", the star is
        // appended instead and the result is "/d.x/out3".
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
            pattern += '*';
        } else {
            pattern.insert(dot, "*");
        }
    }
    return ReplaceStar(pattern, number);
}

std::string TBKCabWriter::DiskName(int number) const { return ReplaceStar(DiskNameTemplate, number); }

void TBKCabWriter::Check(bool ok, const win::ERF& erf, const char* operation) {
    if (ok) return;
    LogError(std::string("TBKCabWriter.") + operation + ": " + erf.detail);
    throw EBKCabinet(CabinetErrorMessage(true, erf), erf.erfOper);
}

void TBKCabWriter::Create(const std::string& cabinetFile) {
    // This drops any stream registration left from an earlier Create on a stream.
    registration_.reset();
    fci_ = std::make_unique<win::FciWriter>(tStreamMan::Instance());
    win::CCAB ccab;
    ccab.cb = MaxCabinetSize;
    ccab.cbFolderThresh = MaxFolderSize;
    ccab.szCab = cabinetFile;
    ccab.szDisk = DiskName(1);
    // When the requested compression differs from the one that will actually be used, only a
    // warning is logged, and creation goes ahead.
    if (Compression != EffectiveCompression()) {
        LogWarning("TBKCabWriter.Create: compression " + std::to_string(static_cast<int>(Compression)) +
                   " is written as MSZIP");
    }
    win::ERF erf;
    Check(fci_->Create(ccab, &erf), erf, "Create");
}

void TBKCabWriter::Create(TMemoryStream& stream) {
    auto registration = std::make_unique<TStreamRegistration>(stream);
    // The new registration is stored only after Create, because Create resets registration_ and
    // would otherwise drop the name it is about to use.
    Create(registration->Name());
    // The cabinet is opened by its name at FlushCabinet: the name stays registered till then.
    registration_ = std::move(registration);
}

void TBKCabWriter::AddFile(const std::string& sourceFile, const std::string& nameInCab) {
    if (!fci_) throw EBKCabinet(CabInternalError("AddFile", "cabinet is not created!"));
    struct stat st {};
    uint16_t date = 0, time = 0, attribs = win::kCabAttrArchive;
    // If stat fails, the member gets date and time 0 and only the archive attribute, and FCI
    // itself then reports whether the file can be read.
    if (::stat(sourceFile.c_str(), &st) == 0) {
        // The member's date is the file's last-write time in local DOS form.
        struct tm local {};
        time_t mtime = st.st_mtime;
        localtime_r(&mtime, &local);
        date = win::MakeDosDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        time = win::MakeDosTime(local.tm_hour, local.tm_min, local.tm_sec);
        if ((st.st_mode & 0222) == 0) attribs |= win::kCabAttrReadOnly;
    }
    win::ERF erf;
    Check(fci_->AddFile(sourceFile, nameInCab, Compression, date, time, attribs, &erf), erf, "AddFile");
}

void TBKCabWriter::FlushFolder() {
    if (!fci_) throw EBKCabinet(CabInternalError("FlushFolder", "cabinet is not created!"));
    win::ERF erf;
    Check(fci_->FlushFolder(&erf), erf, "FlushFolder");
}

void TBKCabWriter::FlushCabinet() {
    if (!fci_) throw EBKCabinet(CabInternalError("FlushCabinet", "cabinet is not created!"));
    win::ERF erf;
    bool ok = fci_->FlushCabinet(&erf);
    // The writer and the stream registration are released before the result is checked. Even after
    // a failed flush, the next step must therefore be a new Create.
    fci_.reset();
    registration_.reset();
    Check(ok, erf, "FlushCabinet");
}

}  // namespace nv
