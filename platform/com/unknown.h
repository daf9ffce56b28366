// Reference-counted interfaces: IUnknown, IClassFactory and ComPtr, the owning reference.
//
// Interfaces are abstract classes whose operations keep their declared order; each names its
// identifier as `static constexpr GUID Iid`. Objects live as long as someone holds a
// reference: AddRef adds one, Release drops one and frees the object at zero. Objects and
// interfaces are shared between our own modules only (one compiler, one C++ runtime), so
// strings are passed as std::string rather than BSTR.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/com/com_types.h"

namespace win {

struct IUnknown {
    static constexpr GUID Iid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;  // only Release frees an object
};

struct IClassFactory : IUnknown {
    static constexpr GUID Iid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // outer must be null (no aggregation): CLASS_E_NOAGGREGATION otherwise.
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr const GUID& IID_IUnknown = IUnknown::Iid;
inline constexpr const GUID& IID_IClassFactory = IClassFactory::Iid;

// One reference to an interface, released when the ComPtr goes.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    ComPtr(ComPtr<U>&& o) noexcept : p_(o.Detach()) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Adopts a reference the caller already owns (an out value of CreateInstance and alike).
    static ComPtr Attach(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held and gives the slot.
    void** ReleaseAndGetAddressOf() {
        Reset();
        return reinterpret_cast<void**>(&p_);
    }

    // QueryInterface for another interface; empty when the object lacks it.
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> out;
        if (p_) p_->QueryInterface(U::Iid, out.ReleaseAndGetAddressOf());
        return out;
    }

private:
    T* p_ = nullptr;
};

}  // namespace win
