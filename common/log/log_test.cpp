/*
 * Tests the logging module end to end inside one process. A Viewer window, run on its own message
 * thread, collects the WM_COPYDATA texts. The fixture writes the viewer's registry key and the
 * environment, then calls Reload so that the next message reads the switches again. The tests
 * cover logging off without the key, 500-character chunking, cache mode, a handle that names no
 * window, the three log files, refusal of another user's viewer through a forked child, and
 * ExceptionText.
 */
#include "common/log/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/log/log_switches.h"
#include "platform/registry/registry.h"
#include "platform/winmsg/winmsg.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

// A log viewer: a window that collects the texts it receives as WM_COPYDATA.
class Viewer {
public:
    Viewer() {
        // The handler runs on thread_'s message thread while the test reads texts_ from its own
        // thread, hence the lock. cbData includes the NUL, so each stored text ends in '\0'.
        hwnd_ = thread_.CreateWindow("KW2ViewerTest", [this](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM lp) {
            if (msg != win::WM_COPYDATA) return win::LRESULT(0);
            auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(lp);
            std::lock_guard<std::mutex> guard(lock_);
            texts_.emplace_back(static_cast<const char*>(data->lpData), data->cbData);
            return win::LRESULT(1);
        });
    }
    win::HWND hwnd() const { return hwnd_; }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(lock_);
        return texts_;
    }

private:
    win::MessageThread thread_;
    win::HWND hwnd_;
    std::mutex lock_;  // guards texts_
    std::vector<std::string> texts_;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("NORVANE_SESSION", "41", 1);
        unsetenv("NORVANE_LOG");
        // Reload in both SetUp and TearDown makes each test read its own switches instead of ones
        // cached by an earlier test.
        nv::logging::Reload();
    }
    void TearDown() override {
        unsetenv("NORVANE_LOG");
        unsetenv("NORVANE_SESSION");
        nv::logging::Reload();
    }
    void SwitchOn(bool toViewer) {
        auto key = win::RegistryKey::Create(win::Hive::CurrentUser, "SOFTWARE\\KW");
        // Writing VERSION is what switches logging on; messageLog chooses between the viewer and
        // the system log.
        key.WriteString("VERSION", "2.0");
        key.WriteDword("messageLog", toViewer ? 1 : 0);
        nv::logging::Reload();
    }
    static std::string Exe() { return fs::read_symlink("/proc/self/exe").string(); }
    nvtest::TempRoot root_;
};

TEST_F(LogTest, WithoutTheViewersKeyNothingIsLogged) {
    Viewer viewer;
    win::SetProp(win::GetDesktopWindow(), "KW2WINDOWHANDLE", reinterpret_cast<intptr_t>(viewer.hwnd()));
    // The .ulog file is removed first, so its absence afterwards shows that LogUser wrote nothing
    // even though commLog defaults to true.
    fs::remove(Exe() + ".ulog");
    nv::LogInfo("nobody hears this");
    nv::LogUser(0, 0, "COMM", "nor this");
    EXPECT_TRUE(viewer.Texts().empty());
    EXPECT_FALSE(fs::exists(Exe() + ".ulog"));
}

TEST_F(LogTest, MessagesReachTheViewerInChunksOf500) {
    Viewer viewer;
    win::SetProp(win::GetDesktopWindow(), "KW2WINDOWHANDLE", reinterpret_cast<intptr_t>(viewer.hwnd()));
    SwitchOn(true);
    nv::LogWarning("short one");
    // 1200 characters, 500 'a', 500 'b' and 200 'c', make three chunks; with the short warning
    // that gives four texts.
    nv::LogError(std::string(500, 'a') + std::string(500, 'b') + std::string(200, 'c'));
    auto texts = viewer.Texts();
    ASSERT_EQ(texts.size(), 4u);
    const std::string pid = "*P " + std::to_string(getpid()) + ", *c ";
    for (const auto& t : texts) {
        EXPECT_EQ(t.rfind(pid, 0), 0u) << t;
        EXPECT_EQ(t.back(), '\0');
    }
    EXPECT_NE(texts[0].find(",*L 1, *T " + std::to_string(gettid()) + ", short one \0"), std::string::npos);
    // Skips past ", *T <tid>, " to the body and drops the last two characters, the blank added by
    // Deliver and the NUL added by SendToViewer.
    auto body = [](const std::string& t) {
        auto start = t.find(", *T ");
        start = t.find(", ", start + 5) + 2;
        return t.substr(start, t.size() - start - 2);  // without the closing blank and NUL
    };
    EXPECT_EQ(body(texts[1]), std::string(500, 'a'));
    EXPECT_EQ(body(texts[2]), std::string(500, 'b'));
    EXPECT_EQ(body(texts[3]), std::string(200, 'c'));
    // The desktop counter grows with every chunk.
    EXPECT_NE(texts[1].find("*c "), std::string::npos);
    // At least 4, because this test alone sent four chunks; earlier messages may have raised the
    // counter further.
    EXPECT_GE(win::GetProp(win::GetDesktopWindow(), "KW2CACHECOUNTER"), 4);
}

TEST_F(LogTest, CacheModeHoldsChunksUntilItEnds) {
    Viewer viewer;
    win::HWND desktop = win::GetDesktopWindow();
    win::SetProp(desktop, "KW2WINDOWHANDLE", reinterpret_cast<intptr_t>(viewer.hwnd()));
    SwitchOn(true);
    // While cache mode is on nothing reaches the viewer. The third message, sent outside it, first
    // delivers this thread's two queued chunks, so the order is first, second, third.
    win::SetProp(desktop, "KW2CACHELOG", 1);
    nv::LogInfo("first");
    nv::LogInfo("second");
    EXPECT_TRUE(viewer.Texts().empty());
    win::SetProp(desktop, "KW2CACHELOG", 0);
    nv::LogInfo("third");
    auto texts = viewer.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("first"), std::string::npos);
    EXPECT_NE(texts[1].find("second"), std::string::npos);
    EXPECT_NE(texts[2].find("third"), std::string::npos);
}

TEST_F(LogTest, WithoutAViewerWindowMessagesAreDropped) {
    SwitchOn(true);
    // A handle that names no window of this user, so IsOwnViewerWindow refuses it and the message
    // is dropped.
    win::SetProp(win::GetDesktopWindow(), "KW2WINDOWHANDLE", 0x7FFF0001);
    nv::LogInfo("into the void");  // must neither block nor fail
    SUCCEED();
}

TEST_F(LogTest, FilesWhenSwitchedOn) {
    const std::string exe = Exe();
    for (const char* ext : {".log", ".ulog", ".err"}) fs::remove(exe + ext);
    SwitchOn(false);
    // The environment adds the files on top of the registry key: "file" for .log, "err" for .err,
    // and comm=3 so that LogUser levels 2 and 3 pass.
    setenv("NORVANE_LOG", "file,err,comm=3", 1);
    nv::logging::Reload();
    nv::LogInfo("general line");
    nv::LogUser(3, 1, "COMM", "frame text");
    nv::LogUser(2, 2, "COMM", "detail text");
    nv::ReportError(2, "it broke", "Tester");

    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::string general = read(exe + ".log");
    EXPECT_EQ(general.rfind("+|----------------- L O G  S T A R T : ", 0), 0u) << general;
    EXPECT_NE(general.find(",*P " + std::to_string(getpid()) + ", *L 0, *T "), std::string::npos);
    EXPECT_NE(general.find("general line"), std::string::npos);
    std::string comm = read(exe + ".ulog");
    EXPECT_EQ(comm.rfind("+|----------------- U L O G  S T A R T : ", 0), 0u) << comm;
    EXPECT_NE(comm.find(": COMM: (Warning) (Debug) frame text\n"), std::string::npos) << comm;
    EXPECT_NE(comm.find(": COMM: (Error) (Detail) detail text\n"), std::string::npos) << comm;
    std::string err = read(exe + ".err");
    // The .err line starts with the given source, followed by the time, the text and the kind,
    // each separated by '|'.
    EXPECT_EQ(err.rfind("Tester|", 0), 0u) << err;
    EXPECT_NE(err.find("|it broke|2|"), std::string::npos) << err;
    EXPECT_NE(general.find("Report Error: it broke"), std::string::npos);
    for (const char* ext : {".log", ".ulog", ".err"}) fs::remove(exe + ext);
}

// Another user's window named as the viewer (any user may set the desktop property) gets
// nothing of this process's log: log lines name files, users and processes.
TEST_F(LogTest, AViewerOfAnotherUserGetsNothing) {
    // Root makes the machine root's run/ folders, as its service would have.
    win::SetProp(win::GetDesktopWindow(), "KW2WINDOWHANDLE", 0);
    // The pipe carries the child's viewer handle to the parent. The child reports how many texts
    // its viewer received through its exit status.
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        // Exit codes 90, 91 and 92 tell which step of the child failed; the assertion message
        // below shows the code.
        if (!nvtest::BecomeNobody()) _exit(90);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        // SIGTERM is blocked before the viewer's thread exists, so that thread inherits the mask
        // and the parent's kill is taken only by sigwait.
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        Viewer viewer;
        const auto handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(viewer.hwnd()));
        if (handle == 0) _exit(92);
        if (write(toParent[1], &handle, sizeof handle) != sizeof handle) _exit(91);
        int signal = 0;
        sigwait(&stop, &signal);
        // The exit status is the number of texts received, so 0 means the parent's warning never
        // arrived.
        _exit(static_cast<int>(viewer.Texts().size()));
    }
    close(toParent[1]);
    uint64_t handle = 0;
    const bool gotHandle = read(toParent[0], &handle, sizeof handle) == sizeof handle;
    close(toParent[0]);
    // Logging is switched on only after the child's handle is published, so the single warning is
    // aimed at the other user's window.
    if (gotHandle) {
        win::SetProp(win::GetDesktopWindow(), "KW2WINDOWHANDLE", static_cast<intptr_t>(handle));
        SwitchOn(true);
        nv::LogWarning("the service's secret line");
    }
    // The child is killed whether or not the handle arrived, so waitpid cannot hang.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(gotHandle) << "nobody's viewer did not start (exit " << WEXITSTATUS(status) << ")";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "texts nobody's viewer received";
    // The viewer of the process's own user still gets it.
    Viewer own;
    win::SetProp(win::GetDesktopWindow(), "KW2WINDOWHANDLE", reinterpret_cast<intptr_t>(own.hwnd()));
    nv::LogWarning("for my own viewer");
    EXPECT_EQ(own.Texts().size(), 1u);
}

TEST(ExceptionText, NamesWhatWasThrown) {
    auto textOf = [](auto thrown) {
        try {
            // Throws by value and catches everything. 42 is an int rather than a std::exception,
            // so it takes the fallback text.
            throw thrown;
        } catch (...) {
            return nv::ExceptionText(std::current_exception());
        }
    };
    EXPECT_EQ(textOf(std::runtime_error("disk gone")), "disk gone");
    EXPECT_EQ(textOf(42), "unknown exception");
}

}  // namespace
