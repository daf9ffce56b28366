// nvadm event set|reset NAME, nvadm event wait NAME MS: named events from the command line.
// NAME as the product spells it ("Global\hcSrvReady" for a global event, a bare name for one
// of the caller's session). The event is opened, or created as a manual-reset event open
// to every user; like any holder, nvadm keeps it only while it runs. An owner-only event
// (the service's stop, update and uninstall events) opens for its owner, root, alone: any
// other user gets a failure (3).
#include <charconv>
#include <exception>
#include <string>

#include "platform/kernel/kernel_objects.h"
#include "tools/nvadm/commands.h"

namespace {

constexpr const char* kUsage = "event set|reset NAME | event wait NAME MS";

// Exit statuses: 0 done (wait: signalled), 1 wait timed out, 2 bad usage, 3 failure.
constexpr int kTimedOut = 1;
constexpr int kBadUsage = 2;
constexpr int kFailed = 3;

bool ParseMs(const std::string& text, uint32_t& ms) {
    if (text == "-1" || text == "INFINITE" || text == "infinite") {
        ms = win::kInfinite;
        return true;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

int RunEvent(const nvadm::Args& args) {
    if (args.empty()) return nvadm::Fail(std::string("usage: nvadm ") + kUsage, kBadUsage);
    const std::string& verb = args[0];
    const bool isWait = verb == "wait";
    if (verb != "set" && verb != "reset" && !isWait) {
        return nvadm::Fail("event: unknown action \"" + verb + "\"; usage: nvadm " + kUsage,
                           kBadUsage);
    }
    if (args.size() != (isWait ? 3u : 2u)) {
        return nvadm::Fail(std::string("usage: nvadm ") + kUsage, kBadUsage);
    }
    const std::string& name = args[1];
    if (name.empty()) return nvadm::Fail("event: the name is empty", kBadUsage);
    uint32_t ms = 0;
    if (isWait && !ParseMs(args[2], ms)) {
        return nvadm::Fail("event: \"" + args[2] + "\" is not a time in milliseconds", kBadUsage);
    }
    try {
        win::Event event(name);
        if (verb == "set") {
            event.Set();
            return 0;
        }
        if (verb == "reset") {
            event.Reset();
            return 0;
        }
        switch (event.Wait(ms)) {
            case win::WaitResult::Signaled:
            case win::WaitResult::Abandoned:
                return 0;
            case win::WaitResult::Timeout:
                return kTimedOut;
            case win::WaitResult::Failed:
                break;
        }
        return nvadm::Fail("event: waiting for \"" + name + "\" failed", kFailed);
    } catch (const std::exception& e) {
        return nvadm::Fail(std::string("event: ") + e.what(), kFailed);
    }
}

}  // namespace

static nvadm::Registration reg{"event", RunEvent, kUsage};
