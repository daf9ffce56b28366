// Download throughput of THTTPGet for a 100 MiB body from a loopback server, beside curl(1)
// fetching the same body from the same server in the same run, with how far the resident
// memory rose during the download (the body is written through; it must stay flat); and
// the XML reader on a 1 MiB answer.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "common/http/http_download.h"
#include "common/http/xml.h"
#include "platform/net/test_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kBodyBytes = 100ull << 20;

// The resident set in KiB, from /proc/self/status.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

nettest::LoopbackServer& Server() {
    static nettest::LoopbackServer server([](const nettest::Request&) {
        nettest::Reply r;
        r.generatedBytes = kBodyBytes;
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        return r;
    });
    return server;
}

fs::path Target(const char* name) { return fs::temp_directory_path() / (std::string(name) + std::to_string(::getpid())); }

// One download with THTTPGet into file; false when it did not arrive whole. peakKiB gets the
// highest resident set seen, sampled every 4 MiB of body.
bool FetchWithTHTTPGet(const std::string& url, const fs::path& file, long& peakKiB) {
    uint64_t nextSample = 0;
    peakKiB = ResidentKiB();
    const bool whole = nv::DownloadToFile(url, file, nullptr, nullptr, nullptr,
                                          [&](nv::THTTPGet&, uint64_t at, uint64_t) {
                                              if (at < nextSample) return;
                                              nextSample = at + (4u << 20);
                                              peakKiB = std::max(peakKiB, ResidentKiB());
                                          });
    return whole && fs::file_size(file) == kBodyBytes;
}

bool FetchWithCurl(const std::string& url, const fs::path& file) {
    const std::string out = file.string();
    const char* argv[] = {"curl", "-s", "-f", "-o", out.c_str(), url.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    return posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           fs::file_size(file) == kBodyBytes;
}

double Seconds(const std::function<bool()>& run, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration: one download with THTTPGet, then one with curl, from the same server into
// files of the same folder, so that both meet the same load. The counters give both times,
// their ratio and how far the resident set rose during THTTPGet's downloads (after a first
// download that loads the libraries).
void BM_DownloadBesideCurl(benchmark::State& state) {
    const std::string url = Server().Url("/big.cab");
    const fs::path ours = Target("nv_http_bench_"), theirs = Target("nv_curl_bench_");
    long peak = 0;
    bool ok = FetchWithTHTTPGet(url, ours, peak);
    const long base = ResidentKiB();
    double ourTime = 0, curlTime = 0;
    long growth = 0;
    for (auto _ : state) {
        ourTime += Seconds([&] { return FetchWithTHTTPGet(url, ours, peak); }, ok);
        growth = std::max(growth, peak - base);
        curlTime += Seconds([&] { return FetchWithCurl(url, theirs); }, ok);
    }
    if (!ok) state.SkipWithError("a download failed");
    fs::remove(ours);
    fs::remove(theirs);
    const double n = static_cast<double>(state.iterations());
    state.counters["THTTPGet_ms"] = ourTime / n * 1000;
    state.counters["curl_ms"] = curlTime / n * 1000;
    state.counters["ratio"] = ourTime / curlTime;
    state.counters["THTTPGet_MiB_per_s"] = n * 100 / ourTime;
    state.counters["rss_growth_KiB"] = static_cast<double>(growth);
}
BENCHMARK(BM_DownloadBesideCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// An answer of about 1 MiB: an information page's download list with attributes, entities
// and text, as the center reads it.
std::string MegabyteAnswer() {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<NV><Ver App=\"1.0.2\" DEF=\"1.0.0.006\"/>\r\n<NV_Download>\r\n";
    for (int i = 0; doc.size() < (1u << 20); ++i) {
        doc += "  <NV_File size=\"" + std::to_string(i * 37) + "\" name=\"file&#" + std::to_string(65 + i % 26) +
               ";&amp;" + std::to_string(i) + ".png\">http://127.0.0.1/info/%lng/picture" + std::to_string(i) +
               ".png</NV_File>\r\n";
    }
    return doc + "</NV_Download></NV>\r\n";
}

void BM_TXMLParse1MiB(benchmark::State& state) {
    const std::string doc = MegabyteAnswer();
    size_t files = 0;
    for (auto _ : state) {
        nv::TXML xml;
        if (!xml.Parse(doc)) state.SkipWithError("parse errors");
        files = xml.Root().FindPath({"NV", "NV_Download"})->Children().size();
        benchmark::DoNotOptimize(files);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["elements"] = static_cast<double>(files);
}
BENCHMARK(BM_TXMLParse1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
