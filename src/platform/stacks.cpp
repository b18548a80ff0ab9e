// stacks.cpp: the evaluation thread and its stack. The stack is one mapping,
// reserved without backing (MAP_NORESERVE), with a guard page at its low end;
// a reservation the address space refuses (a small ulimit -v) is tried again
// smaller, down to running on the process's own stack.
#include "platform/stacks.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include "errors/errors.h"

namespace {

#if defined(KLYVE_GC_STRESS)
// The collect-always build marks every live level at every allocation, so deep
// recursion there is quadratic: it keeps a stack of ordinary size.
constexpr size_t LARGEST_STACK = size_t(64) << 20;
#elif defined(__SANITIZE_ADDRESS__)
// AddressSanitizer cleans up the stack a jump leaves only when the jump spans
// less than 64 MiB; a longer one would leave stale poison behind.
constexpr size_t LARGEST_STACK = size_t(32) << 20;
#else
constexpr size_t LARGEST_STACK = size_t(1) << 30;
#endif
constexpr size_t SMALLEST_STACK = size_t(4) << 20;
// Kept free below the limit for the report of an overflow, and the part of it
// that must stay free even while that report runs.
constexpr size_t STACK_RESERVE = size_t(256) << 10;
constexpr size_t STACK_MARGIN = size_t(32) << 10;
// At the top level, commited stack more than this far below the frame is given back.
constexpr size_t RELEASE_SLACK = size_t(1) << 20;

char* StackLow = nullptr;     // the lowest usable address, above the guard page
size_t StackSize = 0;
const char* NormalLimit = nullptr;

struct Body {
    int (*run)(int, char**);
    int argc;
    char** argv;
    sigset_t mask;
    int result;
};

void set_limits(char* low, size_t size) {
    StackLow = low;
    StackSize = size;
    NormalLimit = low + STACK_RESERVE;
    NativeStackLimit = NormalLimit;
    NativeStackLowest = low + size;
}

void* run_body(void* data) {
    Body* body = static_cast<Body*>(data);
    pthread_sigmask(SIG_SETMASK, &body->mask, nullptr);   // signals come here now
    body->result = body->run(body->argc, body->argv);
    return nullptr;
}

// The process's own stack, bounded by its limit (the main thread's stack grows on
// demand up to RLIMIT_STACK).
int run_here(Body* body) {
    struct rlimit limit;
    size_t size = size_t(8) << 20;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) size = limit.rlim_cur;
    char* top = static_cast<char*>(__builtin_frame_address(0));
    // What already lies above this frame (the environment, the C library's start)
    // and a page of slack are not counted as ours.
    size_t usable = size > (size_t(64) << 10) + STACK_RESERVE ? size - (size_t(64) << 10) : size / 2;
    set_limits(top - usable, usable);
    return body->run(body->argc, body->argv);
}

// Under a limit on the address space (ulimit -v) the stack takes at most an
// eighth of it, so that the heap, reserved later, still finds room.
size_t largest_stack() {
    struct rlimit limit;
    size_t largest = LARGEST_STACK;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        while (largest > SMALLEST_STACK && largest > limit.rlim_cur / 8) largest /= 2;
    return largest;
}

}  // namespace

const char* NativeStackLimit = nullptr;
const char* NativeStackLowest = reinterpret_cast<const char*>(UINTPTR_MAX);

int run_on_evaluation_stack(int (*run)(int, char**), int argc, char** argv) {
    static Body body;
    body = {run, argc, argv, {}, 0};
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t size = largest_stack(); size >= SMALLEST_STACK; size /= 2) {
        void* area = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (area == MAP_FAILED) continue;
        mprotect(area, page, PROT_NONE);   // the guard page
        char* low = static_cast<char*>(area) + page;
        pthread_attr_t attr;
        pthread_t thread;
        sigset_t all;
        sigfillset(&all);
        bool started = pthread_attr_init(&attr) == 0;
        if (started && pthread_attr_setstack(&attr, low, size) == 0) {
            pthread_sigmask(SIG_BLOCK, &all, &body.mask);
            set_limits(low, size);
            started = pthread_create(&thread, &attr, run_body, &body) == 0;
            if (!started) pthread_sigmask(SIG_SETMASK, &body.mask, nullptr);
        } else {
            started = false;
        }
        pthread_attr_destroy(&attr);
        if (started) {
            pthread_join(thread, nullptr);
            return body.result;
        }
        munmap(area, size + page);
    }
    return run_here(&body);
}

void use_native_stack_here(size_t size) {
    char* top = static_cast<char*>(__builtin_frame_address(0));
    if (size < 2 * STACK_RESERVE) size = 2 * STACK_RESERVE;
    set_limits(top - size, size);
}

void native_stack_overflow() {
    if (NativeStackLimit != NormalLimit) fatal_error("evaluation stack overflow");
    NativeStackLimit = StackLow + STACK_MARGIN;
    abort_with_error("evaluation stack overflow");
}

void native_stack_restored() {
    NativeStackLimit = NormalLimit;
    if (NativeStackLowest < NormalLimit) NativeStackLowest = NormalLimit;
}

bool release_unused_native_stack() {
    char* here = static_cast<char*>(__builtin_frame_address(0));
    if (!StackLow || here < StackLow || NativeStackLowest + RELEASE_SLACK > here) return false;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    uintptr_t end = (reinterpret_cast<uintptr_t>(here) - (size_t(64) << 10)) & ~(page - 1);
    uintptr_t start = reinterpret_cast<uintptr_t>(StackLow);
    if (end > start) madvise(StackLow, end - start, MADV_DONTNEED);
    NativeStackLowest = here;
    return true;
}
