// stacks.cpp: the memory the process may use, the evaluation thread and its
// stack. The stack is one mapping of its share of that memory, reserved without
// backing (MAP_NORESERVE), with a guard page at its low end; a reservation the
// address space refuses is tried again smaller, down to running on the
// process's own stack.
#include "platform/stacks.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The stack's share of the memory the process may use, at most LARGEST_STACK.
size_t largest_stack() {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t share = share_of_memory(NATIVE_STACK_SHARE) / page * page;
    return share < LARGEST_STACK ? share : LARGEST_STACK;
}

// -- The memory limits -------------------------------------------------------

// Reads a file's lines one at a time into a fixed buffer; a line longer than the
// buffer is cut (no line this file reads needs more).
class LineReader {
public:
    explicit LineReader(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
    ~LineReader() {
        if (fd_ >= 0) close(fd_);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    // The next line without its newline, or NULL at the end.
    char* next() {
        size_t n = 0;
        bool any = false;
        for (;;) {
            if (start_ == end_) {
                ssize_t got = fd_ < 0 ? 0 : read(fd_, data_, sizeof data_);
                if (got <= 0) {
                    if (!any) return nullptr;
                    break;
                }
                start_ = 0;
                end_ = static_cast<size_t>(got);
            }
            char c = data_[start_++];
            any = true;
            if (c == '\n') break;
            if (n + 1 < sizeof line_) line_[n++] = c;
        }
        line_[n] = '\0';
        return line_;
    }

private:
    int fd_;
    char data_[4096];
    size_t start_ = 0, end_ = 0;
    char line_[1024];
};

// A limit's value: a number of bytes, or none ("max", or a figure so large that
// it means none, as cgroup v1 writes it).
size_t limit_value(const char* text) {
    if (*text < '0' || *text > '9') return SIZE_MAX;
    unsigned long long value = std::strtoull(text, nullptr, 10);
    return value >= (1ull << 62) ? SIZE_MAX : static_cast<size_t>(value);
}

// list (comma-separated) holds item.
bool has_item(const char* list, const char* item) {
    size_t length = std::strlen(item);
    for (const char* p = list; p;) {
        if (std::strncmp(p, item, length) == 0 && (p[length] == ',' || p[length] == '\0')) return true;
        p = std::strchr(p, ',');
        if (p) p++;
    }
    return false;
}

// The field'th space-separated field of line (from 0), cut out in place, or NULL.
char* field(char* line, int field) {
    for (int i = 0;; i++) {
        while (*line == ' ') line++;
        if (!*line) return nullptr;
        char* end = std::strchr(line, ' ');
        if (i == field) {
            if (end) *end = '\0';
            return line;
        }
        if (!end) return nullptr;
        line = end + 1;
    }
}

// The process's own cgroup of the memory controller, from root's
// /proc/self/cgroup: with cgroup v1 the line of the memory controller
// ("4:memory:/a/b"), else the one line of the unified hierarchy, v2 ("0::/a/b").
// False when it has neither.
bool own_cgroup(const char* root, char* path, size_t size, bool* v1) {
    char file[1024];
    std::snprintf(file, sizeof file, "%s/proc/self/cgroup", root);
    path[0] = '\0';
    *v1 = false;
    LineReader cgroups(file);
    while (char* line = cgroups.next()) {
        char* first = std::strchr(line, ':');
        char* second = first ? std::strchr(first + 1, ':') : nullptr;
        if (!second) continue;
        *second = '\0';
        bool memory = has_item(first + 1, "memory");
        if (memory || second == first + 1) {
            std::snprintf(path, size, "%s", second + 1);
            *v1 = memory;
            if (memory) break;
        }
    }
    return path[0] == '/';
}

// The limit of the cgroup at path below mount and of every cgroup above it up to
// the mount's top, the smallest of them (SIZE_MAX for none); false when mount
// holds no such cgroup. Each level's limit is memory.limit_in_bytes under v1 and
// memory.max under v2, where a level without the file (the hierarchy's root, or
// a cgroup whose parent does not hand it the controller) limits nothing itself.
// The top is read too: in a container it is the container's own cgroup.
bool hierarchy_limit(const char* mount, const char* path, bool v1, size_t* limit) {
    const char* name = v1 ? "memory.limit_in_bytes" : "memory.max";
    char folder[1024];
    std::snprintf(folder, sizeof folder, "%s", path);
    *limit = SIZE_MAX;
    for (bool first = true;; first = false) {
        size_t length = std::strlen(folder);
        while (length > 0 && folder[length - 1] == '/') folder[--length] = '\0';
        char file[2048];
        std::snprintf(file, sizeof file, "%s%s/%s", mount, folder, name);
        LineReader limit_file(file);
        if (const char* line = limit_file.next()) {
            size_t value = limit_value(line);
            if (value < *limit) *limit = value;
        } else if (first) {
            std::snprintf(file, sizeof file, "%s%s", mount, folder[0] ? folder : "/");
            struct stat info;
            if (stat(file, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
        }
        char* slash = std::strrchr(folder, '/');
        if (!slash) return true;
        *slash = '\0';
    }
}

// The mount point of the hierarchy (from root's /proc/self/mountinfo, with root
// before it), and in *below the cgroup's path below the mount's top: a mount of a
// cgroup inside the hierarchy (a container's own) shows only what lies below it.
bool hierarchy_mount(const char* root, bool v1, const char* path, char* mount, size_t size,
                     const char** below) {
    char file[1024];
    std::snprintf(file, sizeof file, "%s/proc/self/mountinfo", root);
    // Each line: id, parent, device, root, mount point, options, optional
    // fields, "-", type, source, super options.
    LineReader mounts(file);
    while (char* line = mounts.next()) {
        char* dash = std::strstr(line, " - ");
        if (!dash) continue;
        *dash = '\0';
        char* type = field(dash + 3, 0);
        if (!type) continue;
        bool wanted;
        if (v1) {
            const char* options =
                std::strcmp(type, "cgroup") == 0 ? field(type + std::strlen(type) + 1, 1) : nullptr;
            wanted = options && has_item(options, "memory");
        } else {
            wanted = std::strcmp(type, "cgroup2") == 0;
        }
        if (!wanted) continue;
        char* top = field(line, 3);
        char* point = top ? field(top + std::strlen(top) + 1, 0) : nullptr;
        if (!point) continue;
        std::snprintf(mount, size, "%s%s", root, point);
        size_t length = std::strcmp(top, "/") == 0 ? 0 : std::strlen(top);
        *below = path;
        if (length && std::strncmp(path, top, length) == 0 && (path[length] == '/' || path[length] == '\0'))
            *below = path + length;
        return true;
    }
    return false;
}

size_t measure_resident_limit() {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t resident = SIZE_MAX;
    long pages = sysconf(_SC_PHYS_PAGES);
    if (pages > 0) resident = static_cast<size_t>(pages) * page;
    size_t cgroup = cgroup_memory_limit("");
    return cgroup < resident ? cgroup : resident;
}

size_t measure_usable_memory() {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t usable = resident_memory_limit();
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // What is mapped already (the program, its static data, the first stack)
        // is taken from the limit; its first field counts the pages.
        size_t mapped = 0;
        LineReader statm("/proc/self/statm");
        if (const char* line = statm.next()) mapped = std::strtoull(line, nullptr, 10) * page;
        size_t left = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
        if (left < usable) usable = left;
    }
    return usable;
}

}  // namespace

// Where the hierarchy is mounted by custom (/sys/fs/cgroup/memory for v1,
// /sys/fs/cgroup for v2) is tried first, then where /proc/self/mountinfo says.
size_t cgroup_memory_limit(const char* root) {
    char path[1024];
    bool v1;
    if (!own_cgroup(root, path, sizeof path, &v1)) return SIZE_MAX;
    char mount[1024];
    std::snprintf(mount, sizeof mount, "%s%s", root, v1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup");
    size_t limit;
    if (hierarchy_limit(mount, path, v1, &limit)) return limit;
    const char* below;
    if (hierarchy_mount(root, v1, path, mount, sizeof mount, &below) && hierarchy_limit(mount, below, v1, &limit))
        return limit;
    return SIZE_MAX;
}

size_t resident_memory_limit() {
    static size_t resident = measure_resident_limit();
    return resident;
}

size_t usable_memory() {
    static size_t usable = measure_usable_memory();
    return usable;
}

size_t native_stack_size() { return StackSize; }

const char* NativeStackLimit = nullptr;
const char* NativeStackLowest = reinterpret_cast<const char*>(UINTPTR_MAX);

int run_on_evaluation_stack(int (*run)(int, char**), int argc, char** argv) {
    static Body body;
    body = {run, argc, argv, {}, 0};
    // Only one thread runs at a time, so the evaluation thread shares the first
    // thread's allocator arena rather than reserve one of its own (64 MiB of
    // address space that the sizes planned from usable_memory() do not count).
    mallopt(M_ARENA_MAX, 1);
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
