// The host's own COM classes, served by the running toolbar host: the application object
// (IToolbarApplication) and the settings scripting object of the option pages
// (ISettingsScripting). Each registration returns the cookie for CoRevokeClassObject, 0 on
// failure. The objects hold the host weakly: after the host went they answer E_UNEXPECTED.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/com/unknown.h"
#include "platform/toolbar/toolbar_application.h"

namespace win {

class ToolbarHost;

// The client id of the option pages' plug-in instances.
inline constexpr const char* kSettingsClientId = "SETTINGS";
// What the settings scripting object answers for the settings window's background.
inline constexpr const char* kSettingsBackground = "#f0f0f0";

ComPtr<IToolbarApplication> CreateToolbarApplication(std::weak_ptr<ToolbarHost> host);
ComPtr<ISettingsScripting> CreateSettingsScripting(std::weak_ptr<ToolbarHost> host);
uint32_t RegisterToolbarApplicationClassObject(std::weak_ptr<ToolbarHost> host);
uint32_t RegisterSettingsScriptingClassObject(std::weak_ptr<ToolbarHost> host);

}  // namespace win
