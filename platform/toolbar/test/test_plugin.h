// The test plug-in's identity (see test_plugin.cpp).
#pragma once

#include "platform/com/com_types.h"

inline constexpr win::CLSID kTestPluginClsid{0x5E1F7A10, 0x3C2B, 0x4D8E, {0x9A, 0x61, 0x2B, 0x7C, 0x40, 0x11, 0x8E, 0x05}};
inline constexpr const char* kTestPluginName = "TESTPLG";
