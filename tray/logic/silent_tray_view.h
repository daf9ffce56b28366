// A tray view that shows nothing and starts nothing: for programs that drive the tray's logic
// without its windows (the question fuzz target, the screenshot gallery).
#pragma once

#include "tray/logic/tray_view.h"

namespace nv {

class SilentTrayView : public TrayView {
public:
    void PostTrayMessage(win::WPARAM, win::LPARAM) override {}
    int ShowServiceDialog(const ServiceDialogModel&) override { return kServiceDialogExit; }
    bool StartupWindowOpen() const override { return false; }
    WindowResult ShowWindow(const WindowModel&) override { return {}; }
    void ShowIconState(const TrayIconState&) override {}
    void ShowBalloon(const TrText&, const TrText&, int) override {}
    std::optional<std::string> PromptPassword(bool) override { return std::nullopt; }
    std::optional<int> ShowInstallModeDialog(const InstallModeModel&) override { return std::nullopt; }
    void Quit() override {}
    void OpenUrl(const std::string&) override {}
    bool StartCenter(const std::string&, Elevation) override { return false; }
};

}  // namespace nv
