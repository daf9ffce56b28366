// nvadm flt load|unload NAME, nvadm flt volumes|ports: the filter manager from the command line.
//   load     FilterLoad NAME (root only): the driver of that service key is loaded and
//            attached to the fixed drives
//   unload   FilterUnload NAME (root only)
//   volumes  one line per attached drive: letter, TAB, device name, TAB, host directory
//   ports    one line per connected client of a communication port: port name, TAB, pid,
//            TAB, messages answered, TAB, their round trip's p50, TAB, its p99 (in µs)
// Exit status: 0 done, 1 failed (the error on standard error with its HRESULT), 2 bad usage.
#include <cstdio>
#include <string>

#include "platform/fltmgr/user/fltuser.h"
#include "tools/nvadm/commands.h"

namespace nvadm {
namespace {

constexpr const char* kUsage = "flt load NAME | unload NAME | volumes | ports";

std::string Describe(win::HRESULT hr) {
    const char* text = "failed";
    if (hr == win::HRESULT_FROM_WIN32(win::ERROR_ALREADY_EXISTS)) text = "the filter is already loaded";
    else if (hr == win::HRESULT_FROM_WIN32(win::ERROR_FILE_NOT_FOUND)) text = "no matching filter was found";
    else if (hr == win::HRESULT_FROM_WIN32(win::ERROR_PRIVILEGE_NOT_HELD)) text = "only root may load and unload filters";
    else if (hr == win::FLT_E_FILTER_NOT_FOUND) text = "the filter is not loaded";
    else if (hr == win::HRESULT_FROM_WIN32(win::ERROR_ACCESS_DENIED)) text = "only root may ask the filter manager";
    else if (hr == win::HRESULT_FROM_WIN32(win::ERROR_NOT_SUPPORTED)) text = "the filter manager could not attach (is FUSE available?)";
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return std::string(text) + " (hr " + code + ")";
}

int RunFlt(const Args& args) {
    if (args.size() == 1 && args[0] == "volumes") {
        std::vector<win::AttachedVolume> volumes;
        win::HRESULT hr = win::FilterListVolumes(volumes);
        if (!win::Succeeded(hr)) return Fail("flt volumes: " + Describe(hr));
        for (const auto& v : volumes) std::printf("%c:\t%s\t%s\n", v.letter, v.deviceName.c_str(), v.hostDir.c_str());
        return 0;
    }
    if (args.size() == 1 && args[0] == "ports") {
        std::vector<win::PortClient> clients;
        win::HRESULT hr = win::FilterListPorts(clients);
        if (!win::Succeeded(hr)) return Fail("flt ports: " + Describe(hr));
        for (const auto& c : clients) {
            std::printf("%s\t%u\t%llu\t%llu\t%llu\n", c.portName.c_str(), c.pid,
                        static_cast<unsigned long long>(c.messagesAnswered),
                        static_cast<unsigned long long>(c.roundTripP50Us), static_cast<unsigned long long>(c.roundTripP99Us));
        }
        return 0;
    }
    if (args.size() == 2 && (args[0] == "load" || args[0] == "unload")) {
        win::HRESULT hr = args[0] == "load" ? win::FilterLoad(std::string_view(args[1]))
                                            : win::FilterUnload(std::string_view(args[1]));
        if (!win::Succeeded(hr)) return Fail("flt " + args[0] + " " + args[1] + ": " + Describe(hr));
        return 0;
    }
    return Fail(std::string("usage: nvadm ") + kUsage, 2);
}

Registration reg{"flt", RunFlt, kUsage};

}  // namespace
}  // namespace nvadm
