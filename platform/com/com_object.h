// The implementation side of the object layer: ComObject, the base of every
// object this project makes (atomic reference counts, QueryInterface over
// the interfaces it implements), ClassFactoryOf for in-process servers,
// ComPtr to hold a reference, and the live-object counter.
//
// The counter is per library: the layer is a static library, so every
// shared object that links it (a connector, a stand-in server, a test
// program) counts its own objects. A test demands 0 after a session with
// expectNoLiveObjects().
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "platform/com/unknown.h"

namespace qp::com {

// Objects of this library that exist now.
long liveObjectCount();
// Success when no object of this library is alive, else a failure naming
// the count ("2 COM objects still alive").
Status expectNoLiveObjects();

namespace detail {
void noteObjectCreated();
void noteObjectDestroyed();

// True when Interface, or an interface it extends, has the identifier.
template <typename Interface>
bool extendsInterface(REFIID riid) {
    if (riid == Interface::iid)
        return true;
    if constexpr (!std::is_void_v<typename Interface::Parent>)
        return extendsInterface<typename Interface::Parent>(riid);
    return false;
}
} // namespace detail

// Base of an object that implements the interfaces `Interfaces` (each
// derived from IUnknown). A new object starts with one reference, owned by
// whoever made it; the object deletes itself when Release drops the last.
// QueryInterface answers each interface and every interface it extends,
// IUnknown through the first. Derived classes give a protected or private
// destructor.
template <typename First, typename... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject() { detail::noteObjectCreated(); }
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    HRESULT QueryInterface(REFIID riid, void **object) override {
        if (!object)
            return E_POINTER;
        *object = find<First, Rest...>(riid);
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~ComObject() { detail::noteObjectDestroyed(); }

private:
    template <typename Interface, typename... More>
    void *find(REFIID riid) {
        if (detail::extendsInterface<Interface>(riid))
            return static_cast<Interface *>(this);
        if constexpr (sizeof...(More) > 0)
            return find<More...>(riid);
        return nullptr;
    }

    std::atomic<ULONG> references_{1};
};

// The class factory of an in-process server whose objects are
// `Object` (default-constructed, derived from ComObject).
template <typename Object>
class ClassFactoryOf final : public ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Object *made = new (std::nothrow) Object();
        if (!made)
            return E_OUTOFMEMORY;
        HRESULT result = made->QueryInterface(riid, object);
        made->Release(); // the caller's reference, if any, keeps it
        return result;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~ClassFactoryOf() override = default;
};

// Holds one reference to an interface and releases it when it goes.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    static ComPtr adopt(Interface *pointer) {
        ComPtr held;
        held.pointer_ = pointer;
        return held;
    }
    ComPtr(const ComPtr &other) : pointer_(other.pointer_) {
        if (pointer_)
            pointer_->AddRef();
    }
    ComPtr(ComPtr &&other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr &operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() { reset(); }

    Interface *get() const { return pointer_; }
    // The static analyser cannot follow reference counts: it takes any
    // Release as the last and reports each later use as freed memory.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete)
    Interface *operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // Releases the reference held.
    void reset() {
        if (pointer_)
            std::exchange(pointer_, nullptr)->Release();
    }
    // Gives up the reference without releasing it.
    Interface *detach() { return std::exchange(pointer_, nullptr); }
    // For calls that hand out a reference ("void **object" of QueryInterface
    // and CoCreateInstance): releases what is held, then receives the new one.
    void **receive() {
        reset();
        return reinterpret_cast<void **>(&pointer_);
    }

private:
    Interface *pointer_ = nullptr;
};

} // namespace qp::com
