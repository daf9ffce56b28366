/*
 * Support shared by the filter manager's tests, including those that mount drives through it. It
 * answers the test driver's questions and reads the name a question carries. It also writes the
 * driver's service key, sends its port commands, and prepares and watches FUSE mounts. Mount tests
 * check MissingFusePrerequisite first, then call PrepareDriveC, then use IsMountPoint and
 * WaitUnmounted to follow a mount as it comes and goes.
 */
#include "platform/fltmgr/testing/fltest_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace fltest {

// The reply is a 16-byte reply header followed by one answer byte the driver reads: 0 denies,
// anything else allows. The header's status is left zero and the question's message id goes at
// offset 8.
win::HRESULT Reply(win::HANDLE port, const Record& record, uint8_t answer) {
    uint8_t reply[17] = {};
    std::memcpy(reply + 8, &record.header.MessageId, 8);
    reply[16] = answer;
    return win::FilterReplyMessage(port, reinterpret_cast<win::PFILTER_REPLY_HEADER>(reply), sizeof reply);
}

// A question's data holds magic, action, process id and the name's byte length at offsets 0, 4, 8
// and 12, then the name at 16. The length is capped to the space left in data and rounded down to
// whole UTF-16 units: a length of 9 gives 8 bytes, four characters.
std::u16string QuestionName(const Record& record) {
    uint32_t bytes = 0;
    std::memcpy(&bytes, record.data + 12, 4);
    bytes = std::min<uint32_t>(bytes, sizeof record.data - 16) & ~1u;
    std::u16string name(bytes / 2, u'\0');
    std::memcpy(name.data(), record.data + 16, bytes);
    return name;
}

std::filesystem::path DriverImage() { return nvtest::BuildBinDir() / "fltest.sys"; }

// With withInstances false, the Instances subkey and its AltitudeAndFlags entry are left out, so
// only the service values exist.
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

// The layout is command at 0, mask at 4, deny text at 8 and ask text at 136. Each text is capped
// at 63 characters in a zero-filled buffer, so it stays terminated.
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

// Each fetch returns at most 60000 bytes, and the driver drops what it returned. The loop repeats
// until a fetch is empty or fails.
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

// Root is checked before /dev/fuse, so a run without root reports that reason even where the
// device is also missing. An empty result means mounts can proceed.
std::string MissingFusePrerequisite() {
    if (!nvtest::IsRoot()) return "the filter manager mounts FUSE file systems and must run as root (CI runs it as root)";
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        return "/dev/fuse is missing: these tests mount FUSE file systems (install fuse3, run where /dev/fuse exists)";
    }
    return {};
}

// The host path is set in the environment, overwriting any earlier value, before the machine root
// is initialised. The work folder's mode is set with chmod after creation because
// create_directories applies the process umask.
DriveC PrepareDriveC(const std::filesystem::path& root) {
    setenv("NV_FLTMGR_HOST", (nvtest::BuildBinDir() / "nv_fltmgr_host").c_str(), 1);
    win::InitMachineRoot();
    DriveC c{root / "drive_c", root / "drive_c" / "work"};
    std::filesystem::create_directories(c.work);
    chmod(c.work.c_str(), 0777);
    return c;
}

// Compares dir with the fifth field of each /proc/self/mountinfo line, the mount point, as an
// exact string. An unreadable file gives false.
bool IsMountPoint(const std::filesystem::path& dir) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, rootField, mountPoint;
        fields >> id >> parent >> device >> rootField >> mountPoint;
        if (mountPoint == dir.string()) return true;
    }
    return false;
}

// Polls every 10 ms up to 3000 times, 30 seconds in all, then checks once more, so the result
// reflects the state after the last wait.
bool WaitUnmounted(const std::filesystem::path& dir) {
    for (int i = 0; i < 3000 && IsMountPoint(dir); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !IsMountPoint(dir);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only the W is replaced, keeping the slash, and the search resumes after the inserted folder.
// With work /tmp/aW/b, "cat W/x" becomes "cat /tmp/aW/b/x", and the W/ inside the folder is not
// expanded again.
std::string ExpandWork(std::string script, const std::filesystem::path& work) {
    const std::string folder = work.string();
    for (size_t at = script.find("W/"); at != std::string::npos; at = script.find("W/", at)) {
        script.replace(at, 1, folder);
        at += folder.size();
    }
    return script;
}

}  // namespace fltest
