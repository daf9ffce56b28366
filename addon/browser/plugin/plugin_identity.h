// Morrigal's fixed names: its type library, its class and what the toolbar knows it by.
#pragma once

#include <string_view>

#include "platform/com/com_types.h"

namespace mrg {

inline constexpr win::GUID LIBID_Morrigal{0x04006843, 0x5199, 0x4CE4, {0xB3, 0xCD, 0x80, 0x92, 0xCC, 0x91, 0x70, 0x6E}};
inline constexpr win::CLSID CLSID_MRG_Class{0xDBDB6FAA, 0x1F5F, 0x4A18, {0xB6, 0x0B, 0x7A, 0x90, 0x5C, 0x7F, 0xF8, 0x3F}};

inline constexpr std::string_view kLongName = "Morrigal";
inline constexpr std::string_view kClassHelp = "MRG Object";
inline constexpr std::string_view kProgId = "Morrigal.MRG_Class";
inline constexpr std::string_view kDownloadId = "BKMRGDB";
inline constexpr std::string_view kMachinePluginKey = "Software\\TvToolbar\\PlugIns\\BKMRG";

}  // namespace mrg
