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
// run/global/winmsg (1777, root's: every user writes its own table files there).
std::filesystem::path GlobalTablesDir();
// <windows>/desktop (1777).
std::filesystem::path DesktopDir(uint32_t session);

// Opens a folder below run/ following no symbolic link on the way, so that a user who owns a
// folder of the path cannot send root elsewhere by swapping a link in; -1 otherwise.
int OpenRunFolder(const std::filesystem::path& dir);

// ---- window handles and records --------------------------------------------------------

inline constexpr uintptr_t kDesktopHandle = 0x10010;
inline constexpr uintptr_t kFirstHandle = 0x20000;

std::string HandleName(HWND hwnd);  // eight upper-case hex digits
// A new handle (unique once its socket is bound) and its creation sequence number.
bool AllocateHandle(HWND& hwnd, uint64_t& sequence);

struct WindowRecord {
    HWND hwnd = nullptr;
    uid_t uid = 0;           // the owner, who wrote the record; its endpoint must be that user's
    pid_t pid = 0;
    uint64_t startTime = 0;  // of the owner process, from /proc/<pid>/stat
    uint64_t sequence = 0;   // creation order
    std::string className;
    std::string title;
};

std::string FormatRecord(const WindowRecord& record);
bool ParseRecord(std::string_view text, WindowRecord& record);
uint64_t ProcessStartTime(pid_t pid);  // 0 when unknown
// The owner still runs (and is the same process, not a later one with its pid) as the
// record's uid.
bool OwnerAlive(const WindowRecord& record);
// Removes a dead window's files (quietly fails for another user's window).
void RemoveWindowFiles(const std::filesystem::path& dir, const std::string& base);
// Reads <dir>/<base>.info; false for a record whose file is not the uid's it names.
bool ReadWindowRecord(const std::filesystem::path& dir, const std::string& base, WindowRecord& record);
// The record of a live window of the caller's session; removes a dead one it meets.
bool LookUpWindow(HWND hwnd, WindowRecord& record, std::filesystem::path& dir);

// A sockaddr_un for dir/name, through /proc/self/fd of a descriptor of the folder (opened by
// OpenRunFolder), which `holder` keeps open: short whatever the root's path, and reaching
// only the folder itself.
bool SocketAddress(const std::filesystem::path& dir, const std::string& name, sockaddr_un& addr,
                   socklen_t& length, UniqueFd& holder);
// The same in the folder dirFd is open on.
bool SocketAddressAt(int dirFd, const std::string& name, sockaddr_un& addr, socklen_t& length);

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
    uint64_t stamp = 0;  // when it was written (ns of the time of day)
    std::string name;
    uid_t writer = 0;    // whose file holds it
};

// A table file: lines of "id<TAB>value<TAB>stamp<TAB>name" (id in hex, the name escaped); a
// damaged line is dropped. Parsed rows carry the given writer.
void ParseTableRows(std::string_view text, uid_t writer, std::vector<TableRow>& rows);
std::string FormatTableRows(const std::vector<TableRow>& rows);

// A table kept as one file per writing user, "<table>.<uid>" in a sticky folder: each user
// replaces only its own file (written whole and renamed into place), and readers read every
// writer's file, skipping what one user planted under another's name. No other user can
// change, remove or lock a user's rows.
class SharedTable {
public:
    SharedTable(std::filesystem::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
    // Every writer's rows; a missing folder reads as empty.
    std::vector<TableRow> ReadAll() const;
    // Runs change on the caller's own rows, with every writer's rows to look at, under the
    // caller's own writer lock; when it returns true the caller's rows are written back.
    using Change = std::function<bool(std::vector<TableRow>& own, const std::vector<TableRow>& all)>;
    bool Update(const Change& change);

private:
    void ReadRows(int dirFd, std::vector<TableRow>& rows) const;

    std::filesystem::path dir_;  // empty when the folder cannot be had
    std::string name_;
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
