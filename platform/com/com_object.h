// Implementing COM objects and in-process servers.
//
//   class MyObject final : public win::ComObject<IMyInterface> { ... };
//   win::ComPtr<MyObject> o = win::MakeComObject<MyObject>(args...);
//
// ComObject answers QueryInterface for IUnknown and the listed interfaces, counts references
// atomically and frees the object at zero. This is the one place of the system that frees
// objects by hand: the reference count decides, not a scope.
//
// Every live object and every LockServer(true) counts in its module (the executable or the
// shared library it is built into; the counter is hidden, so each module has its own), and
// DllCanUnloadNow answers from ServerCanUnload().
#pragma once

#include <atomic>
#include <functional>
#include <new>

#include "platform/com/unknown.h"

namespace win {

namespace detail {
// Live objects and server locks of this module.
__attribute__((visibility("hidden"))) inline std::atomic<long>& ModuleLocks() {
    static std::atomic<long> locks{0};
    return locks;
}
}  // namespace detail

inline void ServerLock() { detail::ModuleLocks().fetch_add(1); }
inline void ServerUnlock() { detail::ModuleLocks().fetch_sub(1); }
// S_OK when no object of this module lives and no lock is held, S_FALSE otherwise.
inline HRESULT ServerCanUnload() { return detail::ModuleLocks().load() == 0 ? S_OK : S_FALSE; }

template <class Primary, class... Others>
class ComObject : public Primary, public Others... {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IUnknown::Iid || iid == Primary::Iid) {
            *out = static_cast<Primary*>(this);
        } else if (!((iid == Others::Iid ? (*out = static_cast<Others*>(this), true) : false) || ...)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override {
        uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() { ServerLock(); }
    virtual ~ComObject() { ServerUnlock(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    std::atomic<uint32_t> references_{0};
};

// A new object with one reference, held by the result.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// A class factory that makes objects with a function (multi-instance: one object per call).
class ClassFactory final : public ComObject<IClassFactory> {
public:
    // make returns a new object with one reference (or null when it cannot).
    using Maker = std::function<ComPtr<IUnknown>()>;
    explicit ClassFactory(Maker make) : make_(std::move(make)) {}

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        try {
            ComPtr<IUnknown> object = make_();
            if (!object) return E_OUTOFMEMORY;
            return object->QueryInterface(iid, out);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }
    HRESULT LockServer(bool lock) override {
        lock ? ServerLock() : ServerUnlock();
        return S_OK;
    }

private:
    Maker make_;
};

// The IUnknown of an implementation object.
template <class T>
ComPtr<IUnknown> AsUnknown(ComPtr<T> object) {
    ComPtr<IUnknown> out;
    if (object) object->QueryInterface(IUnknown::Iid, out.ReleaseAndGetAddressOf());
    return out;
}

}  // namespace win
