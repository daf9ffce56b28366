// A toolbar plug-in for the host's tests ("TESTPLG"): one button "TESTBUTTON" whose picture,
// caption and tooltip follow text commands, and commands that reach the host through its
// plug-in server object, as a real plug-in would. Every call on an instance is written to the
// instance's call list, which GetText("CALLS") answers.
//
// Text commands (GetText name, value → result):
//   CALLS            → the instance's calls, one name a line
//   CLIENT           → the client id
//   PAINT  colour    → sets the button: picture of that colour ("RED", "GREEN", "GRAY"),
//                      hint "Site: <colour>", caption the colour
//   REPAINT_ALL col  → asks the host to run PAINT col on every instance ("REPEAT")
//   QUEUE  address   → queues the address as download "TESTDL" into <data>/dl/
//   STATE            → the host's state of "TESTDL"
//   DELETE           → deletes "TESTDL"
//   SETTING key      → the plug-in setting of that key (string)
//   RECT             → asks the host for the button's rectangle, answers the global text
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/toolbar/global_text.h"
#include "platform/toolbar/plugin_server.h"
#include "platform/toolbar/test/test_plugin.h"
#include "platform/toolbar/toolbar_plugin.h"

namespace {

using namespace win;

std::vector<uint8_t> SolidBmp(uint8_t r, uint8_t g, uint8_t b) {
    const int w = 4, h = 4, stride = 12, size = 54 + stride * h;
    std::vector<uint8_t> bmp(size, 0);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M';
    put(2, size, 4), put(10, 54, 4), put(14, 40, 4), put(18, w, 4), put(22, h, 4), put(26, 1, 2), put(28, 24, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t at = 54 + y * stride + x * 3;
            bmp[at] = b, bmp[at + 1] = g, bmp[at + 2] = r;
        }
    return bmp;
}

std::vector<uint8_t> PictureOf(const std::string& colour) {
    if (colour == "RED") return SolidBmp(0xE0, 0x10, 0x10);
    if (colour == "GREEN") return SolidBmp(0x10, 0xC0, 0x10);
    return SolidBmp(0x80, 0x80, 0x80);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

ComPtr<IPluginServer> Server() {
    ComPtr<IPluginServer> server;
    CoCreateInstance(CLSID_PluginServer, nullptr, CLSCTX_ALL, IID_IPluginServer, server.ReleaseAndGetAddressOf());
    return server;
}

class TestPlugin final : public ComObject<IToolbarPlugin> {
public:
    TestPlugin() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

    HRESULT GetPluginName(std::string* name) override {
        Note("GetPluginName");
        *name = kTestPluginName;
        return S_OK;
    }
    HRESULT InitPlugin(const std::string& clientId) override {
        Note("InitPlugin");
        std::lock_guard<std::mutex> hold(lock_);
        client_ = clientId;
        return S_OK;
    }
    HRESULT GetButtonCount(int32_t* count) override {
        Note("GetButtonCount");
        *count = 1;
        return S_OK;
    }
    HRESULT GetButtonParamsBin(int32_t index, ToolbarButtonParams* p) override {
        Note("GetButtonParamsBin");
        if (index != 0) return S_OK;
        p->id = 7;
        p->kind = 1;
        p->name = "TESTBUTTON:SHOW_TEST_BUTTON:Test";
        p->caption = "Test";
        p->hint = "Test plug-in";
        p->bitmap = PictureOf("GRAY");
        p->secondBitmap = p->bitmap;
        p->menu = "Paint red=PAINT_RED\n\r";
        p->title = "Test";
        p->visible = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT GetOptions(std::string* pages, std::vector<uint8_t>* bitmap) override {
        Note("GetOptions");
        *pages = "Test=res://test/OPTIONS\r\n";
        bitmap->clear();
        return S_OK;
    }
    HRESULT GetText(const std::string& name, const std::string& value, std::string* result) override {
        Note("GetText " + name);
        result->clear();
        auto server = Server();
        if (name == "CALLS") {
            std::lock_guard<std::mutex> hold(lock_);
            for (auto& c : calls_) *result += c + "\n";
        } else if (name == "CLIENT") {
            *result = Client();
        } else if (name == "PAINT") {
            Paint(value);
        } else if (name == "REPAINT_ALL" && server) {
            server->TextEvent(kTestPluginName, "", "REPEAT", "PAINT", value);
        } else if (name == "QUEUE" && server) {
            std::string folder;
            server->GetCfgStr(kTestPluginName, "DOWNLOAD_FOLDER", "", &folder);
            *result = std::to_string(server->QueueDownload(value, folder, "Test download", "TESTDL"));
        } else if (name == "STATE" && server) {
            server->GetDownloadState("TESTDL", "STATE", result);
        } else if (name == "DELETE" && server) {
            *result = std::to_string(server->DeleteDownload("TESTDL"));
        } else if (name == "SETTING" && server) {
            server->GetCfgStr(kTestPluginName, value, "", result);
        } else if (name == "RECT" && server) {
            server->TextEvent(kTestPluginName, Client(), "GET_BUTTON_RECT", "TESTBUTTON", "");
            *result = GetGlobalText(kButtonRectText).value_or("");
        }
        return S_OK;
    }
    HRESULT ButtonClick(const std::string& buttonId) override {
        Note("ButtonClick " + buttonId);
        return S_OK;
    }
    HRESULT MenuClick(const std::string& buttonId, const std::string& menuId) override {
        Note("MenuClick " + buttonId + " " + menuId);
        if (menuId == "PAINT_RED") Paint("RED");
        return S_OK;
    }
    HRESULT ImportDefaultConfig(std::string* text) override {
        Note("ImportDefaultConfig");
        *text = "SHOW_TEST_BUTTON=3\r\nGREETING=hello\r\n";
        return S_OK;
    }
    HRESULT PluginLoaded() override {
        Note("PluginLoaded");
        return S_OK;
    }
    HRESULT RefreshConfig() override {
        Note("RefreshConfig");
        return S_OK;
    }

private:
    void Note(std::string call) {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(std::move(call));
    }
    std::string Client() {
        std::lock_guard<std::mutex> hold(lock_);
        return client_;
    }
    void Paint(const std::string& colour) {
        auto server = Server();
        if (!server) return;
        const std::string client = Client();
        server->TextEvent(kTestPluginName, client, "SET_BMP", "TESTBUTTON", Hex(PictureOf(colour)));
        server->TextEvent(kTestPluginName, client, "SET_HINT", "TESTBUTTON", "Site: " + colour);
        server->SetButtonCaption(kTestPluginName, client, "TESTBUTTON", colour);
    }

    std::mutex lock_;  // guards client_, calls_
    std::string client_;
    std::vector<std::string> calls_;
};


}  // namespace

// Any object of this library tells which file it is.
static const char kSelf = 0;

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    *out = nullptr;
    if (clsid != kTestPluginClsid) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = MakeComObject<ClassFactory>([] { return AsUnknown(MakeComObject<TestPlugin>()); });
    return factory->QueryInterface(iid, out);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return ServerCanUnload(); }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    try {
        RegisterInprocServer(kTestPluginClsid, {"Toolbar test plug-in", ServerRegistryPath(ModuleFileOf(&kSelf)), "Free", ""});
        return S_OK;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

}  // extern "C"
