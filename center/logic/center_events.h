// The three events the center holds while its window lives: the session event that makes
// the tray re-read its settings and the global events that make the service re-read the
// mode and the custom list. Holding them keeps them alive between signals.
#pragma once

#include "common/sys/sync.h"

namespace nv {

class TCenterEvents {
public:
    TCenterEvents();
    // "evNorvaneRefreshConfigTray" (session): after a mode change.
    bool RefreshTray() { return refreshTray_.Set(); }
    // "Global\evNorvaneRefreshConfigService": after the definitions were updated.
    bool RefreshService() { return refreshService_.Set(); }
    // "Global\evNorvaneRefreshUserData": after every save of the custom list.
    bool RefreshUserData() { return refreshUserData_.Set(); }

private:
    TEvent refreshTray_;
    TEvent refreshService_;
    TEvent refreshUserData_;
};

}  // namespace nv
