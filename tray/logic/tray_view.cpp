/*
 * Default StartCenter hands the argument and elevation to StartCenterProgram and returns its
 * result.
 */
#include "tray/logic/tray_view.h"

namespace nv {

bool TrayView::StartCenter(const std::string& argument, Elevation elevation) {
    return StartCenterProgram(argument, elevation);
}

}  // namespace nv
