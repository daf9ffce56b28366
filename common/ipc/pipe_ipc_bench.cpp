// Round trips of one message through the transport, against the pipe's own round trip.
//
//   BM_PipeRoundTrip              one write and one read each way on a bare pipe connection:
//                                 what the socket costs.
//   BM_ClientAsksServerAnswers    the tray's log-in: the client queues a message, the server
//                                 answers inside OnMessage, the client gets the answer.
//   BM_ServerAsksClientAnswers    the service's question: the server queues a message, the
//                                 client answers inside OnMessage, the server gets the answer.
//
// Each transport round trip starts at a random moment of the 10 ms exchange cycle, as real
// messages do; the time of the round trip alone is measured (manual time, in ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "common/ipc/pipe_ipc_client.h"
#include "common/ipc/pipe_ipc_server.h"
#include "platform/pipe/named_pipe.h"
#include "testing/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPipe = "NvIpcBench";

// Counts arrivals and lets one thread wait for the next.
class Arrivals {
public:
    void Arrive() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            ++count_;
        }
        cv_.notify_all();
    }
    long Count() {
        std::lock_guard<std::mutex> g(mutex_);
        return count_;
    }
    bool WaitBeyond(long seen) {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, std::chrono::seconds(10), [&] { return count_ > seen; });
    }

private:
    std::mutex mutex_;  // guards count_
    std::condition_variable cv_;
    long count_ = 0;
};

class BenchServer : public nv::TPipeIPCServer {
public:
    explicit BenchServer(bool answer) : answer_(answer) { SetPipeName(kPipe); }
    ~BenchServer() override { Stop(); }
    Arrivals arrivals;
    std::atomic<int> lastClient{-1};

protected:
    void OnClientConnect(nv::TPipeIPCServerThread&, nv::TPipeIPCServerClient& c) override {
        lastClient = c.ClientId();
    }
    void OnMessage(nv::TPipeIPCServerClient& c, const std::string& text) override {
        if (text == "logoff\r\n") return;
        if (answer_) c.QueueMessage("type=login_answer\r\nstatus=ok\r\ncid=0\r\nserverName=RSSC_CServer2_1");
        arrivals.Arrive();
    }

private:
    bool answer_;
};

class BenchClient : public nv::TPipeIPCClient {
public:
    explicit BenchClient(bool answer) : answer_(answer) { SetPipeName(kPipe); }
    ~BenchClient() override {
        Stop();
        WaitFor();
    }
    Arrivals arrivals;

protected:
    void OnMessage(const std::string&) override {
        if (answer_) SendMessage("type=question_answer\r\ncid=0\r\nsid=S-1-5-18\r\nqid=1\r\nanswer=protect");
        arrivals.Arrive();
    }

private:
    bool answer_;
};

void RandomPause(std::mt19937& random) {
    std::uniform_int_distribution<int> us(0, 10000);
    std::this_thread::sleep_for(std::chrono::microseconds(us(random)));
}

void ReportCycles(benchmark::State& state, double totalSeconds) {
    double meanMs = 1000.0 * totalSeconds / static_cast<double>(state.iterations());
    state.counters["mean_ms"] = meanMs;
    state.counters["exchanges"] = meanMs / 10.0;  // in 10 ms exchange pauses
}

// Times round trips, each begun by send at a random moment of the exchange cycle and ended
// when arrivals counts one more.
template <class Send>
void TimeRoundTrips(benchmark::State& state, Arrivals& arrivals, unsigned seed, Send send) {
    std::mt19937 random(seed);
    double total = 0;
    for (auto _ : state) {
        RandomPause(random);
        long seen = arrivals.Count();
        auto start = Clock::now();
        send();
        if (!arrivals.WaitBeyond(seen)) {
            state.SkipWithError("no answer");
            break;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    ReportCycles(state, total);
}

void BM_PipeRoundTrip(benchmark::State& state) {
    nvtest::TempRoot root;
    win::PipeServer server;
    if (server.Listen("\\\\.\\pipe\\NvIpcBench") != win::PipeError::Success) {
        state.SkipWithError("listen failed");
        return;
    }
    win::PipeConnection client, serverEnd;
    win::ConnectPipe("\\\\.\\pipe\\NvIpcBench", 1000, &client);
    server.Accept(&serverEnd, 1000);
    std::thread echo([&] {
        char buffer[win::kPipeMessageMax];
        std::size_t n = 0;
        while (serverEnd.Read(buffer, sizeof(buffer), &n) == win::PipeError::Success) {
            if (serverEnd.Write(buffer, n) != win::PipeError::Success) break;
        }
    });
    const std::string message = "@IPCS@type=question\r\nqid=1\r\nFILE_NAME=hosts\r\n@IPCE@";
    char buffer[win::kPipeMessageMax];
    for (auto _ : state) {
        std::size_t n = 0;
        client.Write(message);
        client.Read(buffer, sizeof(buffer), &n);
        benchmark::DoNotOptimize(n);
    }
    client.Close();
    echo.join();
}
BENCHMARK(BM_PipeRoundTrip);

void BM_ClientAsksServerAnswers(benchmark::State& state) {
    nvtest::TempRoot root;
    BenchServer server(true);
    server.Start();
    BenchClient client(false);
    client.Start();
    TimeRoundTrips(state, client.arrivals, 1, [&] {
        client.SendMessage("type=login\r\nsid=S-1-5-18\r\nuserDir=/root\r\nclientPID=1\r\n");
    });
}
BENCHMARK(BM_ClientAsksServerAnswers)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ServerAsksClientAnswers(benchmark::State& state) {
    nvtest::TempRoot root;
    BenchServer server(false);
    server.Start();
    BenchClient client(true);
    client.Start();
    while (server.lastClient < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TimeRoundTrips(state, server.arrivals, 2, [&] {
        server.SendMessage(server.lastClient, "type=question\r\nqid=1\r\nFILE_NAME=hosts\r\n");
    });
}
BENCHMARK(BM_ServerAsksClientAnswers)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
