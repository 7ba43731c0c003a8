// The per-thread pools of open iconv descriptors.
//
// The pools hang on a pthread key, not on a C++ thread_local object: this
// code is also compiled into the connector plug-ins, and glibc keeps a
// plug-in that has a thread_local object with a destructor loaded after
// dlclose, so a plug-in loaded again for the next data type would find the
// globals of its previous load instead of fresh ones. The registry of one
// copy of this code closes every idle descriptor and deletes its key when
// that copy is unloaded (or the program ends); a thread that ends before
// closes its own through the key's destructor.
#include "platform/iconv_pool.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace qp::platform {

namespace {

// A thread seldom converts between more than a handful of pairs; beyond
// this many idle descriptors the oldest is closed.
constexpr std::size_t kIdleLimit = 32;

iconv_t invalidDescriptor() { return reinterpret_cast<iconv_t>(-1); }

struct IdleDescriptor {
    const char *to;
    const char *from;
    iconv_t cd;
};

// The idle descriptors of one thread.
struct IconvPool {
    std::vector<IdleDescriptor> idle;

    void closeAll() {
        for (const IdleDescriptor &entry : idle)
            iconv_close(entry.cd);
        idle.clear();
    }
};

class PoolRegistry {
public:
    PoolRegistry() { keyMade_ = pthread_key_create(&key_, &PoolRegistry::threadEnds) == 0; }
    ~PoolRegistry() {
        std::lock_guard<std::mutex> lock(mutex_);
        gone().store(true);
        if (keyMade_)
            (void)pthread_key_delete(key_);
        for (IconvPool *pool : pools_) {
            pool->closeAll();
            delete pool;
        }
        pools_.clear();
    }
    PoolRegistry(const PoolRegistry &) = delete;
    PoolRegistry &operator=(const PoolRegistry &) = delete;

    // The registry of this copy of the code, or nullptr once it is gone
    // (late in the program's end).
    static PoolRegistry *instance() {
        if (gone().load())
            return nullptr;
        static PoolRegistry registry;
        return &registry;
    }

    iconv_t takeIdle(const char *to, const char *from) {
        std::lock_guard<std::mutex> lock(mutex_);
        IconvPool *pool = threadPool(false);
        if (!pool)
            return invalidDescriptor();
        for (std::size_t i = pool->idle.size(); i-- > 0;) {
            const IdleDescriptor &entry = pool->idle[i];
            if (std::strcmp(entry.to, to) == 0 && std::strcmp(entry.from, from) == 0) {
                iconv_t cd = entry.cd;
                pool->idle.erase(pool->idle.begin() + static_cast<std::ptrdiff_t>(i));
                return cd;
            }
        }
        return invalidDescriptor();
    }

    // Keeps a descriptor for this thread; false when it cannot be kept (the
    // caller closes it).
    bool keep(const char *to, const char *from, iconv_t cd) {
        std::lock_guard<std::mutex> lock(mutex_);
        IconvPool *pool = threadPool(true);
        if (!pool)
            return false;
        if (pool->idle.size() >= kIdleLimit) {
            iconv_close(pool->idle.front().cd);
            pool->idle.erase(pool->idle.begin());
        }
        pool->idle.push_back({to, from, cd});
        return true;
    }

    std::size_t idleCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        IconvPool *pool = threadPool(false);
        return pool ? pool->idle.size() : 0;
    }

private:
    static std::atomic<bool> &gone() {
        static std::atomic<bool> flag{false};
        return flag;
    }

    // This thread's pool; made on first use when `make` is set.
    IconvPool *threadPool(bool make) {
        if (!keyMade_)
            return nullptr;
        auto *pool = static_cast<IconvPool *>(pthread_getspecific(key_));
        if (pool || !make)
            return pool;
        pool = new IconvPool;
        if (pthread_setspecific(key_, pool) != 0) {
            delete pool;
            return nullptr;
        }
        pools_.push_back(pool);
        return pool;
    }

    static void threadEnds(void *value) {
        auto *pool = static_cast<IconvPool *>(value);
        PoolRegistry *registry = instance();
        if (!registry)
            return; // the registry closed the pool when it went
        std::lock_guard<std::mutex> lock(registry->mutex_);
        auto &pools = registry->pools_;
        for (std::size_t i = 0; i < pools.size(); ++i) {
            if (pools[i] == pool) {
                pools.erase(pools.begin() + static_cast<std::ptrdiff_t>(i));
                pool->closeAll();
                delete pool;
                return;
            }
        }
    }

    pthread_key_t key_{};
    bool keyMade_ = false;
    std::mutex mutex_;
    std::vector<IconvPool *> pools_;
};

} // namespace

IconvDescriptor IconvDescriptor::take(const char *to, const char *from) {
    IconvDescriptor descriptor;
    PoolRegistry *registry = PoolRegistry::instance();
    iconv_t cd = registry ? registry->takeIdle(to, from) : invalidDescriptor();
    if (cd != invalidDescriptor()) {
        descriptor.cd_ = cd;
        descriptor.reset(); // a text never sees the state the last one left
    } else {
        descriptor.cd_ = iconv_open(to, from);
    }
    if (descriptor.valid()) {
        descriptor.to_ = to;
        descriptor.from_ = from;
    }
    return descriptor;
}

IconvDescriptor::~IconvDescriptor() { release(); }

IconvDescriptor::IconvDescriptor(IconvDescriptor &&other) noexcept
    : cd_(std::exchange(other.cd_, invalid())), to_(other.to_), from_(other.from_) {}

IconvDescriptor &IconvDescriptor::operator=(IconvDescriptor &&other) noexcept {
    if (this != &other) {
        release();
        cd_ = std::exchange(other.cd_, invalid());
        to_ = other.to_;
        from_ = other.from_;
    }
    return *this;
}

void IconvDescriptor::reset() const {
    if (valid())
        (void)iconv(cd_, nullptr, nullptr, nullptr, nullptr);
}

void IconvDescriptor::release() {
    if (!valid())
        return;
    int savedErrno = errno;
    PoolRegistry *registry = PoolRegistry::instance();
    if (!registry || !registry->keep(to_, from_, cd_))
        iconv_close(cd_);
    cd_ = invalid();
    errno = savedErrno;
}

std::size_t idleIconvDescriptors() {
    PoolRegistry *registry = PoolRegistry::instance();
    return registry ? registry->idleCount() : 0;
}

} // namespace qp::platform
