// The other process of the transport's tests.
//   nv_ipc_test_peer client NAME   connects to pipe NAME, sends "hello pid=P uid=U", waits
//                                  for "welcome", stops (saying "logoff") and exits 0; it
//                                  prints "pid=P" first.
//   nv_ipc_test_peer server NAME   serves pipe NAME, answering every message with "echo:" and
//                                  the message; prints "ready" once it listens; runs until
//                                  killed.
//   nv_ipc_test_peer hold NAME N   opens N connections to pipe NAME and says nothing on any;
//                                  prints "held K" (the connections made); runs until killed.
//   nv_ipc_test_peer flood NAME    connects and writes without ever reading; prints "dropped"
//                                  and exits 0 once the server ends the connection, exits 1
//                                  when it has not within a minute.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/pipe_ipc_client.h"
#include "common/ipc/pipe_ipc_server.h"

namespace {

class WelcomeClient : public nv::TPipeIPCClient {
public:
    ~WelcomeClient() override {
        Stop();
        WaitFor();
    }
    bool WaitWelcome(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, limit, [this] { return welcomed_; });
    }

protected:
    void OnMessage(const std::string& text) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (text == "welcome") welcomed_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;  // guards welcomed_
    std::condition_variable cv_;
    bool welcomed_ = false;
};

class EchoServer : public nv::TPipeIPCServer {
public:
    ~EchoServer() override { Stop(); }

protected:
    void OnMessage(nv::TPipeIPCServerClient& client, const std::string& text) override {
        client.QueueMessage("echo:" + text);
    }
};

int RunClient(const std::string& name) {
    std::printf("pid=%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    WelcomeClient client;
    client.SetPipeName(name);
    if (!client.Start()) return 2;
    client.SendMessage("hello pid=" + std::to_string(getpid()) + " uid=" + std::to_string(getuid()));
    bool welcomed = client.WaitWelcome(std::chrono::seconds(20));
    client.Stop();
    client.WaitFor();
    return welcomed ? 0 : 1;
}

int RunServer(const std::string& name) {
    EchoServer server;
    server.SetPipeName(name);
    if (!server.Start()) return 2;
    auto socket = win::PipeDir() / name;
    for (int i = 0; i < 2000 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}

std::string FullName(const std::string& name) { return "\\\\.\\pipe\\" + name; }

int RunHold(const std::string& name, int count) {
    std::vector<win::PipeConnection> held;
    for (int i = 0; i < count; ++i) {
        win::PipeConnection connection;
        if (win::ConnectPipe(FullName(name), 5000, &connection) == win::PipeError::Success) {
            held.push_back(std::move(connection));
        }
    }
    std::printf("held %zu\n", held.size());
    std::fflush(stdout);
    for (;;) pause();
}

int RunFlood(const std::string& name) {
    win::PipeConnection connection;
    if (win::ConnectPipe(FullName(name), 5000, &connection) != win::PipeError::Success) return 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
        win::PipeError error = connection.Write(std::string_view(), 1000);
        if (error == win::PipeError::SemTimeout) continue;  // the server reads slowly
        if (error != win::PipeError::Success) {
            std::printf("dropped\n");
            return 0;
        }
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s client|server|hold|flood NAME [N]\n", argv[0]);
        return 64;
    }
    std::string mode = argv[1];
    if (mode == "client") return RunClient(argv[2]);
    if (mode == "server") return RunServer(argv[2]);
    if (mode == "hold" && argc == 4) return RunHold(argv[2], std::atoi(argv[3]));
    if (mode == "flood") return RunFlood(argv[2]);
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 64;
}
