// A port client for the tests that run as another user:
//   fltmgr_test_client connect PORT   prints the HRESULT of FilterConnectCommunicationPort
#include <cstdio>
#include <cstring>

#include "platform/fltmgr/user/fltuser.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "connect") != 0) {
        std::fprintf(stderr, "usage: fltmgr_test_client connect PORT\n");
        return 2;
    }
    win::HANDLE port = nullptr;
    win::HRESULT hr = win::FilterConnectCommunicationPort(argv[2], 0, nullptr, 0, nullptr, &port);
    std::printf("0x%08X\n", static_cast<unsigned>(hr));
    if (win::Succeeded(hr)) win::CloseHandle(port);
    return 0;
}
