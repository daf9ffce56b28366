// nvadm win find|post|send|prop: the windows of the session in NORVANE_SESSION.
//   win find CLASS                              the handle of the newest window of that class
//   win post CLASS MESSAGE WPARAM LPARAM        MESSAGE: a registered name or a number
//   win send CLASS MESSAGE WPARAM LPARAM [MS]   prints the result (default 5000 ms)
//   win prop get|set|remove NAME [VALUE]        a property of the session's desktop window
// Exit statuses: 0 done, 1 no such window, 2 bad usage, 3 the send failed or timed out.
#include <charconv>
#include <cstdio>
#include <string>

#include "platform/winmsg/winmsg.h"
#include "tools/nvadm/commands.h"

namespace {

constexpr const char* kUsage =
    "win find CLASS | win post CLASS MESSAGE WPARAM LPARAM | win send CLASS MESSAGE WPARAM LPARAM [MS] | "
    "win prop get|set|remove NAME [VALUE]";
constexpr int kNoWindow = 1;
constexpr int kBadUsage = 2;
constexpr int kFailed = 3;

int Usage() { return nvadm::Fail(std::string("usage: nvadm ") + kUsage, kBadUsage); }

// A decimal number (with an optional "-") or "0x" and hex digits.
template <typename T>
bool ParseNumber(const std::string& text, T& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    auto [stop, ec] = std::from_chars(begin, end, value, base);
    return ec == std::errc() && stop == end && begin != end;
}

bool ParseMessage(const std::string& text, win::UINT& msg) {
    if (ParseNumber(text, msg)) return true;
    msg = win::RegisterWindowMessage(text);
    return msg != 0;
}

int Find(const nvadm::Args& args) {
    if (args.size() != 2) return Usage();
    win::HWND hwnd = win::FindWindow(args[1]);
    if (hwnd == nullptr) return nvadm::Fail("win: no window of class \"" + args[1] + "\"", kNoWindow);
    std::printf("0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    return 0;
}

int PostOrSend(const nvadm::Args& args, bool send) {
    if (args.size() != 5 && !(send && args.size() == 6)) return Usage();
    win::UINT msg = 0;
    win::WPARAM wParam = 0;
    win::LPARAM lParam = 0;
    win::UINT ms = 5000;
    if (!ParseMessage(args[2], msg)) return nvadm::Fail("win: \"" + args[2] + "\" is no message", kBadUsage);
    if (!ParseNumber(args[3], wParam) || !ParseNumber(args[4], lParam) || (args.size() == 6 && !ParseNumber(args[5], ms))) {
        return nvadm::Fail("win: WPARAM, LPARAM and MS are numbers", kBadUsage);
    }
    win::HWND hwnd = win::FindWindow(args[1]);
    if (hwnd == nullptr) return nvadm::Fail("win: no window of class \"" + args[1] + "\"", kNoWindow);
    if (!send) {
        if (win::PostMessage(hwnd, msg, wParam, lParam)) return 0;
        return nvadm::Fail("win: posting failed, error " + std::to_string(static_cast<uint32_t>(win::LastWinMsgError())),
                           kFailed);
    }
    uintptr_t result = 0;
    if (win::SendMessageTimeout(hwnd, msg, wParam, lParam, win::SMTO_NORMAL, ms, &result) == 0) {
        return nvadm::Fail("win: sending failed, error " + std::to_string(static_cast<uint32_t>(win::LastWinMsgError())),
                           kFailed);
    }
    std::printf("%ld\n", static_cast<long>(static_cast<win::LRESULT>(result)));
    return 0;
}

int Prop(const nvadm::Args& args) {
    if (args.size() < 3) return Usage();
    const std::string& verb = args[1];
    const std::string& name = args[2];
    win::HWND desktop = win::GetDesktopWindow();
    if (verb == "get" && args.size() == 3) {
        std::printf("%ld\n", static_cast<long>(win::GetProp(desktop, name)));
        return 0;
    }
    if (verb == "remove" && args.size() == 3) {
        std::printf("%ld\n", static_cast<long>(win::RemoveProp(desktop, name)));
        return 0;
    }
    intptr_t value = 0;
    if (verb == "set" && args.size() == 4) {
        if (!ParseNumber(args[3], value)) return nvadm::Fail("win: \"" + args[3] + "\" is no number", kBadUsage);
        if (win::SetProp(desktop, name, value)) return 0;
        return nvadm::Fail("win: the property cannot be set", kFailed);
    }
    return Usage();
}

int RunWin(const nvadm::Args& args) {
    if (args.empty()) return Usage();
    if (args[0] == "find") return Find(args);
    if (args[0] == "post") return PostOrSend(args, false);
    if (args[0] == "send") return PostOrSend(args, true);
    if (args[0] == "prop") return Prop(args);
    return Usage();
}

}  // namespace

static nvadm::Registration reg{"win", RunWin, kUsage};
