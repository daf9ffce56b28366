// Pieces of the window-message stand-in shared by its source files.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/root/unique_fd.h"
#include "platform/winmsg/winmsg.h"

namespace win::winmsg {

void SetError(WinMsgError error);

// ---- folders -------------------------------------------------------------------------

// run/session/<id>/windows, made when missing (1777, like the other namespace folders).
// Empty path when it cannot be made or something else stands in its place.
std::filesystem::path SessionWindowsDir(uint32_t session, bool create);
// run/global/winmsg (0777: every user replaces its tables).
std::filesystem::path GlobalTablesDir();
// <windows>/desktop (0777).
std::filesystem::path DesktopDir(uint32_t session);

// ---- window handles and records --------------------------------------------------------

inline constexpr uintptr_t kDesktopHandle = 0x10010;
inline constexpr uintptr_t kFirstHandle = 0x20000;

std::string HandleName(HWND hwnd);  // eight upper-case hex digits
// The next handle and its creation sequence number, machine-wide.
bool AllocateHandle(HWND& hwnd, uint64_t& sequence);

struct WindowRecord {
    HWND hwnd = nullptr;
    pid_t pid = 0;
    uint64_t startTime = 0;  // of the owner process, from /proc/<pid>/stat
    uint64_t sequence = 0;   // creation order
    std::string className;
    std::string title;
};

std::string FormatRecord(const WindowRecord& record);
bool ParseRecord(std::string_view text, WindowRecord& record);
uint64_t ProcessStartTime(pid_t pid);  // 0 when unknown
// The owner still runs (and is the same process, not a later one with its pid).
bool OwnerAlive(const WindowRecord& record);
// Removes a dead window's files (quietly fails for another user's window).
void RemoveWindowFiles(const std::filesystem::path& dir, const std::string& base);
// Reads <dir>/<base>.info.
bool ReadWindowRecord(const std::filesystem::path& dir, const std::string& base, WindowRecord& record);
// The record of a live window of the caller's session; removes a dead one it meets.
bool LookUpWindow(HWND hwnd, WindowRecord& record, std::filesystem::path& dir);

// A sockaddr_un for dir/name. Paths too long for sun_path go through /proc/self/fd of an
// O_PATH descriptor of the folder, which `holder` keeps open.
bool SocketAddress(const std::filesystem::path& dir, const std::string& name, sockaddr_un& addr,
                   socklen_t& length, UniqueFd& holder);

// ---- wire format ---------------------------------------------------------------------

inline constexpr uint32_t kRequestMagic = 0x4D57564E;  // "NVWM"
inline constexpr uint32_t kReplyMagic = 0x5257564E;    // "NVWR"
inline constexpr uint16_t kWireVersion = 1;
inline constexpr uint16_t kKindPost = 1;
inline constexpr uint16_t kKindSend = 2;
// Copy data travels in packets of at most this much.
inline constexpr size_t kChunk = 64 * 1024;

struct RequestHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t kind;
    uint32_t msg;
    uint32_t reserved;
    uint64_t wParam;
    int64_t lParam;
    uint64_t dwData;
    uint64_t dataSize;  // WM_COPYDATA bytes: the rest of the first packet, then more packets
};
static_assert(sizeof(RequestHeader) == 48);

inline constexpr uint32_t kReplyHandled = 0;
inline constexpr uint32_t kReplyFailed = 1;

struct ReplyPacket {
    uint32_t magic;
    uint32_t status;
    int64_t result;
};
static_assert(sizeof(ReplyPacket) == 16);

// ---- shared name tables ----------------------------------------------------------------

struct TableRow {
    uint32_t id = 0;
    int64_t value = 0;
    std::string name;
};

// A small table file replaced as a whole: a writer takes an exclusive flock on
// "<file>.lock" (that table's writer lock), reads the table, writes a temporary file and
// renames it over the table. Readers take no lock: the rename is atomic.
class SharedTable {
public:
    explicit SharedTable(std::filesystem::path file) : file_(std::move(file)) {}
    // A missing table is empty. False only when the file exists and cannot be read.
    bool Read(std::vector<TableRow>& rows) const;
    // Runs change on the current rows under the writer lock; when it returns true the rows
    // are written back.
    bool Update(const std::function<bool(std::vector<TableRow>&)>& change);

private:
    std::filesystem::path file_;
};

bool SameNameNoCase(std::string_view a, std::string_view b);
std::string Escape(std::string_view text);
std::string Unescape(std::string_view text);

}  // namespace win::winmsg

namespace win::winmsg {

// A window of this process as SendMessage from its own thread needs it.
struct LocalWindow {
    std::shared_ptr<WindowProc> proc;
    std::thread::id owner;
};
bool FindLocalWindow(HWND hwnd, LocalWindow& out);
// Runs the procedure with CurrentMessageSender() set to sender.
LRESULT CallWindowProcAs(const std::shared_ptr<WindowProc>& proc, HWND hwnd, UINT msg,
                         WPARAM wParam, LPARAM lParam, const MessageSender& sender);

}  // namespace win::winmsg
