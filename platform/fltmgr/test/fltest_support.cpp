/*
 * Helpers shared by the filter manager's core tests. They return the built test driver's path
 * under the build's bin folder and write its service key in the registry. They also send the two
 * port commands that set the driver's rules and drain its record log. Each port message starts
 * with a 32-bit command number, followed by that command's arguments, laid out as the driver reads
 * them.
 */
#include "platform/fltmgr/test/fltest_support.h"

#include <cstring>
#include <vector>

#include "platform/registry/registry.h"
#include "testing/temp_root.h"

namespace fltest {

std::filesystem::path DriverImage() { return nvtest::BuildBinDir() / "fltest.sys"; }

// The Instances subkey names AltitudeAndFlags as the default instance, holding altitude 221300 and
// flags 0, the same values the core tests pass as InstanceConfig. With withInstances false, only
// the service values are written.
void WriteServiceKey(const std::filesystem::path& image, bool withInstances) {
    std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + kService;
    auto service = win::RegistryKey::Create(win::Hive::LocalMachine, key);
    service.WriteDword("Type", 2);
    service.WriteDword("Start", 3);
    service.WriteDword("ErrorControl", 1);
    service.WriteString("ImagePath", image.string());
    service.WriteString("DisplayName", "Filter manager test driver");
    if (!withInstances) return;
    auto instances = win::RegistryKey::Create(win::Hive::LocalMachine, key + "\\Instances");
    instances.WriteString("DefaultInstance", "AltitudeAndFlags");
    auto entry = win::RegistryKey::Create(win::Hive::LocalMachine, key + "\\Instances\\AltitudeAndFlags");
    entry.WriteString("Altitude", "221300");
    entry.WriteDword("Flags", 0);
}

// The command is 264 bytes: command 1 at offset 0, the mask at 4, the deny text at 8 and the ask
// text at 136. Each text is cut to 63 characters in a zero-filled buffer, so both stay terminated;
// u"File" fills bytes 8 to 15.
win::HRESULT SetRules(win::HANDLE port, uint32_t denyMask, std::u16string_view deny, std::u16string_view ask) {
    std::vector<uint8_t> command(8 + 128 + 128, 0);
    uint32_t one = 1;
    std::memcpy(command.data(), &one, 4);
    std::memcpy(command.data() + 4, &denyMask, 4);
    std::memcpy(command.data() + 8, deny.data(), std::min<size_t>(deny.size(), 63) * 2);
    std::memcpy(command.data() + 136, ask.data(), std::min<size_t>(ask.size(), 63) * 2);
    win::DWORD returned = 0;
    return win::FilterSendMessage(port, command.data(), static_cast<win::DWORD>(command.size()), nullptr, 0, &returned);
}

// Each fetch returns at most the buffer's size, and the driver drops what it returned. Fetches
// therefore repeat until one returns nothing or fails.
std::string FetchRecords(win::HANDLE port) {
    std::string all;
    std::vector<char> buffer(60000);
    while (true) {
        uint32_t two = 2;
        win::DWORD returned = 0;
        if (win::FilterSendMessage(port, &two, 4, buffer.data(), static_cast<win::DWORD>(buffer.size()), &returned) !=
                win::S_OK ||
            returned == 0) {
            return all;
        }
        all.append(buffer.data(), returned);
    }
}

}  // namespace fltest
