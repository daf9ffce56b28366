// Window messages between programs: RegisterWindowMessage, windows found by class,
// PostMessage, SendMessageTimeout, WM_COPYDATA, properties of the desktop window and global
// atoms.
//
// Where things live (below the machine root):
//   run/session/<id>/windows/          the session's windows (mode 1777, like /tmp)
//     <hwnd>.sock                      the window's endpoint, a SOCK_SEQPACKET listener, 0666
//     <hwnd>.info                      its record: owner uid, pid and start time, class, title
//     desktop/props.<uid>              the desktop window's properties each user set (1777)
//   run/global/winmsg/                 machine-wide tables (root's, mode 1777)
//     messages.<uid>, atoms.<uid>      the messages and global atoms each user registered
// Socket and record names are made of the handle's hex digits only, so no class or title can
// steer a path out of the windows folder. Handles are drawn at random; the bound socket
// keeps them unique.
//
// Access: windows belong to the logon session; as on a Windows desktop, any process of the
// session, of any uid, may find a window and post or send to it (the sockets are 0666). A
// handler that must know who sent a message asks CurrentMessageSender(): the kernel's
// SO_PEERCRED pid and uid of the sender. The sticky folders keep one user from removing or
// replacing another user's window or table file. A window's record names its owner's uid and
// counts only when the file is that user's; a sender connects only to an endpoint whose
// listener (SO_PEERCRED) is that user, so nobody can pass off a window as another user's.
// FindWindow prefers the caller's own windows of a class to other users'. Each user writes
// only its own table files under a lock only it can open, so no user can block another's
// (or root's) registrations, atoms or properties. A window whose owner died is removed by
// the next process (of its uid, or root) that looks it up.
//
// Threads: a window belongs to the thread that created it. Its messages wait in its
// endpoint until that thread calls Dispatch(); Fd() is readable while messages wait, so any
// event loop can watch it (poll, epoll, or a QSocketNotifier of a Qt loop). MessageLoop is a
// small loop for programs without Qt. In a Qt program:
//     QSocketNotifier notifier(window->Fd(), QSocketNotifier::Read);
//     QObject::connect(&notifier, &QSocketNotifier::activated, [&] { window->Dispatch(); });
//
// Limits: a thread that waits in SendMessageTimeout does not handle messages sent to its own
// windows meanwhile (Windows does), so two windows that send to each other from their
// owning threads wait until their time-outs. SMTO_ABORTIFHUNG and the other flags change
// nothing: every send ends at its time-out.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace win {

struct HWND__;
using HWND = HWND__*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = uint16_t;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
inline constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;

inline constexpr UINT kWinMsgInfinite = 0xFFFFFFFFu;
// The largest WM_COPYDATA payload we carry.
inline constexpr uint32_t kMaxCopyData = 16u * 1024 * 1024;

// WM_COPYDATA: lParam points to one of these for the time of the call.
struct COPYDATASTRUCT {
    uintptr_t dwData = 0;
    uint32_t cbData = 0;
    const void* lpData = nullptr;
};

// Errors carry the Windows error numbers.
enum class WinMsgError : uint32_t {
    None = 0,
    FileNotFound = 2,             // an atom that does not exist
    AccessDenied = 5,
    InvalidParameter = 87,
    InvalidWindowHandle = 1400,
    Timeout = 1460,
    NotEnoughQuota = 1816,        // the window's queue is full
    GenFailure = 31,              // the machine root's folders cannot be used
};
// The error of the last failing call of this module on this thread.
WinMsgError LastWinMsgError();

// The window procedure. For WM_COPYDATA, lParam points to a COPYDATASTRUCT that is valid
// until the procedure returns.
using WindowProc = std::function<LRESULT(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)>;

// Who sent the message being handled (set while a window procedure runs).
struct MessageSender {
    pid_t pid = 0;
    uid_t uid = 0;
    bool sent = false;  // SendMessage (waits for the result) rather than PostMessage
};
const MessageSender* CurrentMessageSender();

// A window of this process.
class Window {
public:
    // Creates a window of that class in the caller's session; nullptr on failure
    // (LastWinMsgError tells why).
    static std::unique_ptr<Window> Create(std::string_view className, WindowProc proc,
                                          std::string_view title = {});
    ~Window();  // DestroyWindow
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Handle() const { return hwnd_; }
    const std::string& ClassName() const { return className_; }
    // Readable while messages wait; watch it for reading and call Dispatch.
    int Fd() const { return epollFd_; }
    // Handles every message that waits, without blocking; returns how many were handled.
    // Call it on the owning thread.
    int Dispatch();

private:
    struct Pending;
    Window() = default;
    bool Handle(int connection);
    void ForgetConnection(int connection);
    void DropStalledConnections();

    HWND hwnd_ = nullptr;
    std::string className_;
    std::shared_ptr<WindowProc> proc_;
    uint32_t session_ = 0;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int dirFd_ = -1;
    std::string baseName_;  // hex digits of the handle
    std::thread::id owner_;
    // Accepted connections whose message has not fully arrived; only the owning thread
    // touches them.
    std::vector<Pending> pending_;
    friend LRESULT SendMessageTimeout(HWND, UINT, WPARAM, LPARAM, UINT, UINT, uintptr_t*);
};

// A small message loop for programs without Qt: it owns the windows created through it and
// dispatches their messages on the thread that runs it.
class MessageLoop {
public:
    MessageLoop();
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // On the loop's thread (or before it runs): creates a window the loop owns.
    HWND CreateWindow(std::string_view className, WindowProc proc, std::string_view title = {});
    bool DestroyWindow(HWND hwnd);
    void DestroyAllWindows() { windows_.clear(); }

    // Runs until Quit; returns Quit's code.
    int Run();
    // Dispatches what waits, waiting at most timeoutMs for something to arrive.
    void RunOnce(int timeoutMs);
    // From any thread.
    void Quit(int code = 0);
    // From any thread: runs fn on the loop's thread (queued until the loop next runs).
    void Invoke(std::function<void()> fn);

private:
    void RunTasks();

    int wakeFd_ = -1;
    std::atomic<bool> quit_{false};
    std::atomic<int> code_{0};
    std::mutex tasksLock_;  // guards tasks_
    std::vector<std::function<void()>> tasks_;
    // Only the loop's thread touches these.
    std::vector<std::unique_ptr<Window>> windows_;
    HWND dispatching_ = nullptr;                   // the window whose Dispatch runs
    std::vector<std::unique_ptr<Window>> doomed_;  // destroyed by their own procedure
};

// A thread of its own that runs a MessageLoop: for programs without a GUI thread.
class MessageThread {
public:
    MessageThread();
    ~MessageThread();  // quits, joins, destroys the windows
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    // Creates the window on the thread and waits for it; nullptr on failure.
    HWND CreateWindow(std::string_view className, WindowProc proc, std::string_view title = {});
    bool DestroyWindow(HWND hwnd);

private:
    MessageLoop loop_;
    std::thread thread_;
};

// RegisterWindowMessage: the same name (ignoring ASCII letter case) gives the same id,
// 0xC000..0xFFFF, in every process of the machine; 0 on failure.
UINT RegisterWindowMessage(std::string_view name);

// FindWindow in the caller's session: the most recently created live window of that class
// (ASCII letter case ignored) and, when title is given, of that title; nullptr when none.
HWND FindWindow(std::string_view className, const char* title = nullptr);
bool IsWindow(HWND hwnd);
// The live windows of one process in the caller's session, in the order they were made.
struct WindowListing {
    HWND hwnd = nullptr;
    std::string className;
    std::string title;
};
std::vector<WindowListing> ProcessWindows(pid_t pid);
// The pid of the window's owner; 0 when it is no window.
pid_t GetWindowProcessId(HWND hwnd);
// The user the window belongs to (whose process made it); false when it is no window (the
// desktop window belongs to no user).
bool GetWindowUserId(HWND hwnd, uid_t& uid);

// Queues the message and returns at once. WM_COPYDATA cannot be posted.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Waits up to timeoutMs for the window procedure's result. Returns non-zero on success;
// 0 on failure (LastWinMsgError: Timeout when the window did not answer in time, also with
// SMTO_ABORTIFHUNG; InvalidWindowHandle when it is gone). For WM_COPYDATA, lParam points to
// a COPYDATASTRUCT whose data is copied to the receiver.
LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, uintptr_t* result);
// Without a time limit.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The desktop window of the session, and its properties (integers; 0 = absent). Shared by
// every process of the session; properties of other windows are not supported.
HWND GetDesktopWindow();
bool SetProp(HWND hwnd, std::string_view name, intptr_t value);
intptr_t GetProp(HWND hwnd, std::string_view name);
intptr_t RemoveProp(HWND hwnd, std::string_view name);

// Global atoms, machine-wide and reference counted. "#123" is the integer atom 123. Each
// user's references are its own: GlobalDeleteAtom drops only one the calling user added.
ATOM GlobalAddAtom(std::string_view name);
ATOM GlobalFindAtom(std::string_view name);
// Returns 0 on success and the atom on failure, as on Windows.
ATOM GlobalDeleteAtom(ATOM atom);
// Copies the name with its terminating NUL; returns its length without the NUL, 0 on failure.
UINT GlobalGetAtomName(ATOM atom, char* buffer, int size);
std::string GlobalGetAtomName(ATOM atom);

}  // namespace win
