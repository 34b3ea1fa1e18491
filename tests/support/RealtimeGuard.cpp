// The counting behind RealtimeGuard. Everything here is process-wide: the definitions below
// replace the C library's and the C++ runtime's for this executable and for every library it
// loads. Counts are kept per thread and only while that thread holds a guard.
#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KALMIRON_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define KALMIRON_SANITIZER_ALLOCATOR 1
 #endif
#endif

#if KALMIRON_SANITIZER_ALLOCATOR
// The sanitizer runtimes' allocation hooks (GCC ships no header for them; Clang's is
// <sanitizer/allocator_interface.h>). Returns nonzero once installed.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*onAllocation) (const volatile void*, size_t),
                                                          void (*onRelease) (const volatile void*));
#endif

namespace
{
    thread_local bool armed = false;
    thread_local int allocationCount = 0;
    thread_local int lockCount = 0;

    void noteAllocation() noexcept
    {
        if (armed)
            ++allocationCount;
    }

    void noteLock() noexcept
    {
        if (armed)
            ++lockCount;
    }

    template <typename Function>
    Function nextSymbol (const char* name) noexcept
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    using MutexFunction = int (*) (pthread_mutex_t*);
    using RwLockFunction = int (*) (pthread_rwlock_t*);

    // Looked up once, before any guard is armed (the guard's constructor asks first), so that
    // the look-up's own allocations are never counted.
    MutexFunction realMutexLock()     { static const auto f = nextSymbol<MutexFunction> ("pthread_mutex_lock"); return f; }
    MutexFunction realMutexTryLock()  { static const auto f = nextSymbol<MutexFunction> ("pthread_mutex_trylock"); return f; }
    RwLockFunction realReadLock()     { static const auto f = nextSymbol<RwLockFunction> ("pthread_rwlock_rdlock"); return f; }
    RwLockFunction realWriteLock()    { static const auto f = nextSymbol<RwLockFunction> ("pthread_rwlock_wrlock"); return f; }

   #if KALMIRON_SANITIZER_ALLOCATOR
    // The sanitizer's allocator serves malloc and new alike and reports every allocation here.
    void onAllocation (const volatile void*, size_t) { noteAllocation(); }
    void onRelease (const volatile void*) {}

    const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onRelease) != 0;
   #endif
}

namespace kalmiron::test
{

RealtimeGuard::RealtimeGuard() noexcept
{
    realMutexLock();
    realMutexTryLock();
    realReadLock();
    realWriteLock();

   #if KALMIRON_SANITIZER_ALLOCATOR
    if (! hooksInstalled)
        std::abort();   // nothing would be counted
   #endif

    allocationCount = 0;
    lockCount = 0;
    armed = true;
}

RealtimeGuard::~RealtimeGuard() { armed = false; }

int RealtimeGuard::allocations() const noexcept { return allocationCount; }
int RealtimeGuard::locks() const noexcept { return lockCount; }

} // namespace kalmiron::test

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m)
{
    noteLock();
    return realMutexLock() (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    noteLock();
    return realMutexTryLock() (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    noteLock();
    return realReadLock() (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    noteLock();
    return realWriteLock() (l);
}
}

#if ! KALMIRON_SANITIZER_ALLOCATOR
// The allocator itself: glibc's, reached under its internal names.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

extern "C"
{
void* malloc (size_t size)                       { noteAllocation(); return __libc_malloc (size); }
void* calloc (size_t n, size_t size)             { noteAllocation(); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size)             { noteAllocation(); return __libc_realloc (p, size); }
void* memalign (size_t alignment, size_t size)   { noteAllocation(); return __libc_memalign (alignment, size); }
void* aligned_alloc (size_t alignment, size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }
void free (void* p)                              { __libc_free (p); }

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation();

    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}
}

void* operator new (size_t size)
{
    noteAllocation();

    if (auto* p = __libc_malloc (size != 0 ? size : 1))
        return p;

    throw std::bad_alloc();
}

void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size != 0 ? size : 1);
}

void* operator new[] (size_t size)                                  { return operator new (size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept  { return operator new (size, std::nothrow); }
void operator delete (void* p) noexcept                             { __libc_free (p); }
void operator delete[] (void* p) noexcept                           { __libc_free (p); }
void operator delete (void* p, size_t) noexcept                     { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept                   { __libc_free (p); }
#endif
