// MessageLoop and MessageThread: a message loop for programs without Qt.
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <future>

#include "platform/winmsg/winmsg_internal.h"

namespace win {

// The eventfd is nonblocking, so the read in RunTasks returns at once when nothing was written; if
// eventfd fails, wakeFd_ is negative and the destructor skips the close.
MessageLoop::MessageLoop() { wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

MessageLoop::~MessageLoop() {
    // Each Window's destructor removes its own record and socket file, so clearing the list takes
    // the windows off the session before the wake descriptor closes.
    windows_.clear();
    if (wakeFd_ >= 0) close(wakeFd_);
}

HWND MessageLoop::CreateWindow(std::string_view className, WindowProc proc, std::string_view title) {
    auto window = Window::Create(className, std::move(proc), title);
    if (!window) return nullptr;
    HWND hwnd = window->Handle();
    windows_.push_back(std::move(window));
    return hwnd;
}

bool MessageLoop::DestroyWindow(HWND hwnd) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if ((*it)->Handle() != hwnd) continue;
        // The procedure of this window is running now, so the Window is moved to doomed_ to
        // outlive its Dispatch; the Done guard in RunOnce frees it afterwards.
        if (dispatching_ == hwnd) {
            // Its procedure is running: the window goes once Dispatch has returned.
            doomed_.push_back(std::move(*it));
        }
        windows_.erase(it);
        return true;
    }
    winmsg::SetError(WinMsgError::InvalidWindowHandle);
    return false;
}

void MessageLoop::RunTasks() {
    uint64_t count = 0;
    // One read resets the eventfd counter to zero however many Invoke or Quit calls wrote; EAGAIN
    // only means nothing was pending.
    while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(tasksLock_);
        // Swapping under the lock lets the tasks run unlocked, so a task may call Invoke again;
        // that new task runs on a later wake.
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
}

void MessageLoop::RunOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<HWND> handles;
    // Slot 0 is always the wake descriptor, so window i is at fds[i] and at handles[i - 1].
    fds.push_back({wakeFd_, POLLIN, 0});
    for (const auto& window : windows_) {
        fds.push_back({window->Fd(), POLLIN, 0});
        handles.push_back(window->Handle());
    }
    int n = poll(fds.data(), fds.size(), timeoutMs);
    // A timeout or a failed poll, EINTR included, just returns; Run calls again.
    if (n <= 0) return;
    if (fds[0].revents != 0) RunTasks();
    for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // A procedure or a task may have destroyed windows: look each one up again.
        for (const auto& window : windows_) {
            if (window->Handle() != handles[i - 1]) continue;
            dispatching_ = window->Handle();
            // Done clears dispatching_ and frees the doomed windows even when Dispatch throws.
            struct Done {
                MessageLoop* loop;
                ~Done() {
                    loop->dispatching_ = nullptr;
                    loop->doomed_.clear();
                }
            } done{this};
            window->Dispatch();
            break;
        }
    }
}

int MessageLoop::Run() {
    while (!quit_.load()) RunOnce(-1);
    return code_.load();
}

void MessageLoop::Quit(int code) {
    code_ = code;
    quit_ = true;
    uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void MessageLoop::Invoke(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(tasksLock_);
        tasks_.push_back(std::move(fn));
    }
    uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

MessageThread::MessageThread() : thread_([this] { loop_.Run(); }) {}

MessageThread::~MessageThread() {
    // The windows are destroyed by a task on the loop thread, where their procedures run.
    loop_.Invoke([this] { loop_.DestroyAllWindows(); });
    loop_.Quit();
    thread_.join();
}

HWND MessageThread::CreateWindow(std::string_view className, WindowProc proc, std::string_view title) {
    std::promise<HWND> created;
    std::string name(className), text(title);
    // The caller blocks until the loop thread has run the task, so the captured locals stay alive;
    // called from the loop thread itself, this wait would never end.
    loop_.Invoke([&] { created.set_value(loop_.CreateWindow(name, std::move(proc), text)); });
    return created.get_future().get();
}

bool MessageThread::DestroyWindow(HWND hwnd) {
    std::promise<bool> destroyed;
    loop_.Invoke([&] { destroyed.set_value(loop_.DestroyWindow(hwnd)); });
    return destroyed.get_future().get();
}

}  // namespace win
