#include "platform/kernel/truncation_guard.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace win::detail {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kMaxGuarded = 4096;

// The guarded pages, read by the signal handler: a fixed table of atomic words (0: free),
// so the handler needs no lock.
std::atomic<uintptr_t> g_guarded[kMaxGuarded];
struct sigaction g_previous {};

void PassOn(int sig, siginfo_t* info, void* context) {
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(sig, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN &&
        g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(sig);
        return;
    }
    // The default: returning re-runs the faulting access, which now ends the process.
    signal(SIGBUS, SIG_DFL);
}

void OnSigbus(int sig, siginfo_t* info, void* context) {
    const uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~(kPage - 1);
    for (auto& slot : g_guarded) {
        if (page != 0 && slot.load(std::memory_order_acquire) == page) {
            const int saved = errno;
            mmap(reinterpret_cast<void*>(page), kPage, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            errno = saved;
            return;
        }
    }
    PassOn(sig, info, context);
}

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnSigbus;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previous);
    });
}

}  // namespace

void* MapGuardedPage(int fd) {
    InstallHandler();
    void* p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto page = reinterpret_cast<uintptr_t>(p);
    for (auto& slot : g_guarded) {
        uintptr_t free = 0;
        if (slot.compare_exchange_strong(free, page, std::memory_order_release)) return p;
    }
    // More live mappings than the table holds: mapped all the same, unguarded.
    return p;
}

void UnmapGuardedPage(void* page) {
    if (page == nullptr) return;
    auto value = reinterpret_cast<uintptr_t>(page);
    for (auto& slot : g_guarded) {
        uintptr_t expected = value;
        if (slot.compare_exchange_strong(expected, 0, std::memory_order_release)) break;
    }
    munmap(page, kPage);
}

}  // namespace win::detail
