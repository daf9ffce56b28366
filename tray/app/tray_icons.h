// The four pictures of the notification-area icon: "TRAY_ICON" (protection active),
// "TRAY_WARN" (service not running), "TRAY_DIS" (protection off or install mode) and
// "TRAY_ERR" (service not installed), embedded in the program as PNG resources.
#pragma once

#include <QIcon>
#include <string>

namespace nvtray {

// The icon of that name; a missing or broken picture is logged once and drawn plainly
// instead, so the tray still shows its state.
QIcon TrayIcon(const std::string& name);

}  // namespace nvtray
