#include "tray/logic/tray_view.h"

#include "tray/logic/tray_launch.h"

namespace nv {

bool TrayView::StartCenter(const std::string& argument) { return StartCenterProgram(argument); }

}  // namespace nv
