/*
 * Creates the three refresh events: the tray's in the session namespace, and the service's two
 * under the "Global\" prefix.
 */
#include "center/logic/center_events.h"

#include <string>

#include "common/settings/names.h"

namespace nv {

TCenterEvents::TCenterEvents()
    : refreshTray_(kEvRefreshConfigTray),
      refreshService_(std::string("Global\\") + kEvRefreshConfigService),
      refreshUserData_(std::string("Global\\") + kEvRefreshUserData) {}

}  // namespace nv
