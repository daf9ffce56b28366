// A second process for the window-message tests: sends or posts one message to the window
// of a class in the session and prints the result of a send.
//     nv_ui_winmsg_peer send|post CLASS MESSAGE WPARAM LPARAM
// MESSAGE is a registered message name. Exit 0 on success, 1 when there is no window or the
// call failed, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/winmsg/winmsg.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: nv_ui_winmsg_peer send|post CLASS MESSAGE WPARAM LPARAM\n");
        return 2;
    }
    const std::string mode = argv[1];
    win::HWND window = win::FindWindow(argv[2]);
    if (window == nullptr) {
        std::fprintf(stderr, "no window of class %s\n", argv[2]);
        return 1;
    }
    const win::UINT message = win::RegisterWindowMessage(argv[3]);
    const auto wParam = static_cast<win::WPARAM>(std::strtoull(argv[4], nullptr, 10));
    const auto lParam = static_cast<win::LPARAM>(std::strtoll(argv[5], nullptr, 10));
    if (mode == "post") return win::PostMessage(window, message, wParam, lParam) ? 0 : 1;
    uintptr_t result = 0;
    if (win::SendMessageTimeout(window, message, wParam, lParam, win::SMTO_NORMAL, 20000, &result) == 0) {
        std::fprintf(stderr, "send failed, error %u\n", static_cast<unsigned>(win::LastWinMsgError()));
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(result));
    return 0;
}
