// nv_testtray: a tray agent for tests. Logs in to the service's pipe as the calling user and
// answers every question by the policy given on the command line, recording each message it
// receives (one line each, CR and LF written as #13 and #10).
//
//   nv_testtray [--answer protect|ignore|never|exit|TEXT] [--delay MS] [--questions N]
//               [--run MS] [--record FILE|-] [--pipe NAME] [--sid SID] [--user-dir DIR]
//               [--client-pid TEXT] [--login-wait MS] [--connect-wait MS] [--server-uid UID|any]
//               [--stamp 0|1]
//
// --answer: the value of "answer" sent for each question ("protect" blocks, anything else
// lets pass); "never" answers nothing; "exit" leaves the pipe at the first question.
// --stamp 1: each record line ends with " @" and CLOCK_MONOTONIC in nanoseconds.
// Exit status: 0 done, 1 bad arguments, 2 no server, 3 the log-in got no answer.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/testtray/test_tray.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

bool ParseMs(const char* text, std::chrono::milliseconds* out) {
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) return false;
    *out = std::chrono::milliseconds(value);
    return true;
}

int Usage(const char* why) {
    std::fprintf(stderr, "nv_testtray: %s\n", why);
    return nvtray::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    nvtray::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
        const char* value = argv[++i];
        if (arg == "--answer") {
            options.answer = value;
        } else if (arg == "--delay") {
            if (!ParseMs(value, &options.delay)) return Usage("bad --delay");
        } else if (arg == "--questions") {
            options.questions = std::atoi(value);
        } else if (arg == "--run") {
            if (!ParseMs(value, &options.runFor)) return Usage("bad --run");
        } else if (arg == "--record") {
            options.record = value;
        } else if (arg == "--pipe") {
            options.pipe = value;
        } else if (arg == "--sid") {
            options.sid = value;
            options.sidGiven = true;
        } else if (arg == "--user-dir") {
            options.userDir = value;
        } else if (arg == "--client-pid") {
            options.clientPid = value;
        } else if (arg == "--login-wait") {
            if (!ParseMs(value, &options.loginWait)) return Usage("bad --login-wait");
        } else if (arg == "--connect-wait") {
            if (!ParseMs(value, &options.connectWait)) return Usage("bad --connect-wait");
        } else if (arg == "--stamp") {
            options.stamp = std::string(value) == "1";
        } else if (arg == "--server-uid") {
            options.serverUid = std::string(value) == "any" ? -1 : std::atol(value);
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    nvtray::TestTray tray(options);
    return tray.Run([] { return gStop != 0; });
}
