// What the driver sends the service: a request buffer of any length and content. The parse
// must stay inside the buffer and its name field, and the name must go through the cut at
// the stream, the drive conversion and the log-file test whatever it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "service/filter/device_path.h"
#include "service/filter/filter_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nv::ScanMessage message = nv::ParseScanMessage(std::span<const uint8_t>(data, size));
    // At most 1024 UTF-16 units, each at most 3 UTF-8 bytes (a pair gives 4 for 2 units).
    if (message.deviceName.size() > 3 * nv::kScanNameField / 2) std::abort();
    static const std::vector<nv::DriveDevice> drives = {{"A:", "\\Device\\HarddiskVolume1"},
                                                         {"C:", "\\Device\\HarddiskVolume3"},
                                                         {"M:", "\\Device\\HarddiskVolume13"}};
    std::string path = nv::DevicePathToDrivePath(nv::CutStreamName(message.deviceName), drives);
    if (path.size() > message.deviceName.size()) std::abort();
    (void)nv::IsOwnLogFile(path);
    auto reply = nv::MakeScanReply(message.messageId, (message.action & 1) != 0);
    if (reply[16] > 1) std::abort();
    return 0;
}
