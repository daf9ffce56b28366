// Sends arbitrary bytes as the server's answer to THTTPGet over a loopback connection and
// checks what the request makes of them: a body is taken whole only from a 200-300 answer,
// and any other answer leaves the target empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/http/http_get.h"
#include "platform/net/test_server.h"

namespace {

std::mutex g_answerLock;  // guards g_answer, read by the server's thread
std::string g_answer;

nettest::LoopbackServer& Server() {
    static nettest::LoopbackServer server([](const nettest::Request&) {
        nettest::Reply r;
        std::lock_guard<std::mutex> hold(g_answerLock);
        r.raw = g_answer;
        return r;
    });
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> hold(g_answerLock);
        g_answer.assign(reinterpret_cast<const char*>(data), size);
    }
    nettest::LoopbackServer& server = Server();
    server.ForgetRequests();
    nv::THTTPGet get;
    nv::THTTPTextTarget target;
    get.url = server.Url("/answer");
    get.target = &target;
    get.connectTimeoutMs = 2000;
    get.receiveTimeoutMs = 2000;
    uint64_t lastTotal = 0;
    get.onProgress = [&lastTotal](nv::THTTPGet&, uint64_t at, uint64_t total) {
        if (at > total) std::abort();  // never more than the announced length
        lastTotal = total;
    };
    const bool whole = get.Run();
    if (!get.Finished() || get.errorCode < 0 || get.errorCode > nv::kHttpTargetFailed) std::abort();
    const bool bodyStatus = get.httpStatus >= 200 && get.httpStatus <= 300;
    if (whole && (get.errorCode != 0 || !bodyStatus || target.Size() != lastTotal)) std::abort();
    if (!whole && !bodyStatus && get.errorCode == 0 && target.Size() != 0) std::abort();
    return 0;
}
