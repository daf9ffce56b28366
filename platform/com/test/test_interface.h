// The interface of the test server's class.
#pragma once

#include <string>

#include "platform/com/unknown.h"

namespace comtest {

inline constexpr win::GUID kCounterClsid{0x5B1E2C70, 0x3D4A, 0x4F1B, {0x9E, 0x21, 0x6C, 0x0D, 0x7A, 0x55, 0x10, 0x01}};
inline constexpr const char* kCounterProgId = "NvComTest.Counter";

struct ICounter : win::IUnknown {
    static constexpr win::GUID Iid{0x5B1E2C70, 0x3D4A, 0x4F1B, {0x9E, 0x21, 0x6C, 0x0D, 0x7A, 0x55, 0x10, 0x02}};
    // Adds to this object's total and gives the new total.
    virtual win::HRESULT Add(int value, int* total) = 0;
    // How many objects of the server live now.
    virtual win::HRESULT LiveObjects(int* count) = 0;

protected:
    ~ICounter() = default;
};

}  // namespace comtest
