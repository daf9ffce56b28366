// toolbar_cfg_helper: one settings operation through the registered plug-in server object,
// as a plug-in in its own process makes it. Prints the value read.
//   toolbar_cfg_helper get PLUGIN KEY bool|int|float|str DEFAULT
//   toolbar_cfg_helper set PLUGIN KEY bool|int|float VALUE persist|session [KEY2 ...]
// Exit status: 0 S_OK, 3 the object cannot be created, 4 the call failed, 2 usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com/com_runtime.h"
#include "platform/toolbar/plugin_server.h"

using namespace win;

int main(int argc, char** argv) {
    if (argc < 6) return 2;
    std::string op = argv[1], plugin = argv[2], key = argv[3], type = argv[4], value = argv[5];
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IPluginServer> server;
    if (FAILED(CoCreateInstance(CLSID_PluginServer, nullptr, CLSCTX_INPROC_SERVER, IPluginServer::Iid,
                                server.ReleaseAndGetAddressOf())))
        return 3;
    HRESULT hr = E_FAIL;
    if (op == "get") {
        if (type == "bool") {
            VARIANT_BOOL v;
            hr = server->GetCfgBool(plugin, key, static_cast<VARIANT_BOOL>(std::atoi(value.c_str())), &v);
            std::printf("%d\n", v);
        } else if (type == "int") {
            int32_t v;
            hr = server->GetCfgInt(plugin, key, std::atoi(value.c_str()), &v);
            std::printf("%d\n", v);
        } else if (type == "float") {
            double v;
            hr = server->GetCfgFloat(plugin, key, std::atof(value.c_str()), &v);
            std::printf("%.6f\n", v);
        } else {
            std::string v;
            hr = server->GetCfgStr(plugin, key, value, &v);
            std::printf("%s\n", v.c_str());
        }
    } else if (op == "set" && argc >= 7) {
        VARIANT_BOOL persist = ToVariantBool(std::string(argv[6]) == "persist");
        if (type == "bool") hr = server->SetCfgBool(plugin, key, ToVariantBool(value == "1"), persist);
        else if (type == "int") hr = server->SetCfgInt(plugin, key, std::atoi(value.c_str()), persist);
        else if (type == "float") hr = server->SetCfgFloat(plugin, key, std::atof(value.c_str()), persist);
        // Reads back in the same process: a session value is visible here.
        int32_t v = 0;
        if (SUCCEEDED(hr) && type == "int") server->GetCfgInt(plugin, key, -99, &v), std::printf("%d\n", v);
    } else {
        return 2;
    }
    server.Reset();
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 4;
}
