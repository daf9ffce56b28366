// The stream manager: lets the cabinet code treat memory streams as files. A stream is
// registered under the pseudo file name "Stream_" + a running number; opening that name
// gives a handle with its own position on the stream. Every other name is a host file.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/archive/memory_stream.h"
#include "platform/cabinet/cab_types.h"

namespace nv {

class tStreamMan : public win::CabFileSystem {
public:
    static tStreamMan& Instance();

    // The pseudo file name of a newly registered stream; the stream must outlive the
    // registration.
    std::string Register(TMemoryStream* stream);
    void Unregister(const std::string& name);
    bool IsStreamName(const std::string& name) const;

    // Opens a pseudo name on its stream (Write empties the stream first), any other name
    // as a host file.
    std::unique_ptr<win::CabFile> Open(const std::string& name, win::CabOpenMode mode, int* error) override;
    // Deletes a host file; deleting a pseudo name raises EBKCabinet with
    // "Unexpected operation during decompression to memory".
    void Delete(const std::string& name);

private:
    tStreamMan() = default;
    mutable std::mutex lock_;  // guards streams_ and next_
    std::map<std::string, TMemoryStream*> streams_;
    unsigned long next_ = 1;
};

// Keeps a stream registered for the lifetime of this object.
class TStreamRegistration {
public:
    explicit TStreamRegistration(TMemoryStream& stream) : name_(tStreamMan::Instance().Register(&stream)) {}
    ~TStreamRegistration() { tStreamMan::Instance().Unregister(name_); }
    TStreamRegistration(const TStreamRegistration&) = delete;
    TStreamRegistration& operator=(const TStreamRegistration&) = delete;
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

}  // namespace nv
