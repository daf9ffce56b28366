// The cabinet writer over FCI. Compression LZX and Quantum are written as MSZIP (the only
// compressor at hand besides none); EffectiveCompression tells what a cabinet gets.
// Failures raise EBKCabinet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/archive/memory_stream.h"
#include "common/archive/stream_man.h"
#include "platform/cabinet/fci_writer.h"

namespace nv {

class TBKCabWriter {
public:
    TBKCabWriter();
    ~TBKCabWriter();
    TBKCabWriter(const TBKCabWriter&) = delete;
    TBKCabWriter& operator=(const TBKCabWriter&) = delete;

    // Settings, read when the cabinet is created.
    win::CabCompression Compression = win::CabCompression::LZX;
    int CompressionWindow = 21;       // LZX window 2^15..2^21 (kept; MSZIP has a fixed window)
    uint32_t MaxCabinetSize = 0;      // 0 means 2147483647
    uint32_t MaxFolderSize = 0;       // 0 means 2147483647
    std::string CabinetNameTemplate;  // empty: the cabinet name with "*" before its extension
    std::string DiskNameTemplate = "Disk*";

    win::CabCompression EffectiveCompression() const { return win::FciWriter::EffectiveCompression(Compression); }
    // The name of cabinet number n of a set and of its disk: "*" replaced by n.
    std::string CabinetName(const std::string& cabinet, int number) const;
    std::string DiskName(int number) const;

    void Create(const std::string& cabinetFile);
    void Create(TMemoryStream& stream);
    // Stores a host file under nameInCab ("\" between folders); date, time and
    // attributes come from the file.
    void AddFile(const std::string& sourceFile, const std::string& nameInCab);
    void FlushFolder();
    // Writes the cabinet and closes it.
    void FlushCabinet();

private:
    void Check(bool ok, const win::ERF& erf, const char* operation);
    std::unique_ptr<win::FciWriter> fci_;
    std::unique_ptr<TStreamRegistration> registration_;  // the pseudo name of a stream target
};

}  // namespace nv
