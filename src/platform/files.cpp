// files.cpp: files as plain byte streams, whole-file replacement, and the
// random-number generator. Owns the open files: a handle is an index into
// OpenFiles shifted above the three console handles, and each open file has a
// buffer of its own in FileBuffers, written with write(2) when it is full, at a
// flush and at the close. Every write is checked. This layer calls no Lisp; it
// jumps only from the keyboard poll of a wait (below).
//
// A FIFO, a pipe or a device may have to be waited on: for its other end to
// open, for bytes to read, for room to write. Every descriptor is opened
// without blocking, and each wait is a poll(2) of a slice of time after which
// the break keys are looked at, so that no wait holds out the user; a regular
// file never waits, and costs no system call more than before.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

constexpr int FIRST_FILE_HANDLE = CONSOLE_ERROR + 1;
constexpr int MAX_OPEN_FILES = 250;
constexpr int FILE_BUFFER_SIZE = 8192;

struct OpenFile {
    int fd;           // -1: the slot is free
    bool writing;
    bool fifo;        // reading a FIFO or a pipe: a read of nothing may mean no writer yet
    unsigned serial;  // tells this open from a later one in the same slot
    bool lost;        // a flush outside a write failed: the next write or the close says so
    int length;       // bytes in the buffer
    int position;     // reading: the next byte of the buffer; writing: bytes already written
    int pushed;       // reading: a byte given back, or -1
    int newlines;     // reading: the newlines taken so far, less those given back
};

static OpenFile OpenFiles[MAX_OPEN_FILES];
static bool SlotsReady = false;
static unsigned OpenSerial = 0;
// Pages are committed only for the buffers that files use.
static unsigned char FileBuffers[MAX_OPEN_FILES][FILE_BUFFER_SIZE];

// The replacements under way, so that a signal that ends the process can remove
// their new files (a collection during SAVE may run a SAVE of its own).
constexpr int MAX_REPLACEMENTS = 16;
static FileReplacement* volatile Replacements[MAX_REPLACEMENTS];

static void ready_slots() {
    if (SlotsReady) return;
    for (OpenFile& f : OpenFiles) f.fd = -1;
    SlotsReady = true;
}

static int slot_of(int handle) {
    int slot = handle - FIRST_FILE_HANDLE;
    if (slot < 0 || slot >= MAX_OPEN_FILES || !SlotsReady || OpenFiles[slot].fd < 0) return -1;
    return slot;
}


// -- Waiting -------------------------------------------------------------------------

// How long a wait sleeps before it looks at the break keys again. A FIFO with no
// reader yet has nothing to wait on (opening it for writing fails at once), so
// its open is retried after each slice.
constexpr int WAIT_SLICE_MS = 20;

// One slice of a wait for events on fd (fd < 0: a plain pause). When the keys
// may act, they act as at any poll: the abort key leaves the wait with the
// computation, the break key opens a break loop in it, and the wait goes on once
// that is continued. Where a jump would leave something half done (a close, the
// Transcript, a Workspace), a break key ends the wait instead: false, the key
// left for the next poll. True: look again.
static bool wait_slice(int fd, short events, bool keys_act) {
    struct pollfd p = {fd, events, 0};
    int ready = poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, WAIT_SLICE_MS);
    if (ready > 0) return true;
    if (keys_act) {
        console_poll();
        return true;
    }
    return !break_key_waiting();
}

// write(2) until every byte is out; false on any failure but an interruption.
// A target that may_wait on (one written in place may be a pipe without room)
// is waited on until a break key ends the wait (the writer walks the heap, where
// no break loop may open), and the write fails; a signal handler never waits.
static bool write_all(int fd, const unsigned char* bytes, size_t n, bool may_wait) {
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done > 0) {
            bytes += done;
            n -= static_cast<size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && errno == EAGAIN && may_wait) {
            if (!wait_slice(fd, POLLOUT, false)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// open(2) that waits for the other end of a FIFO opened for writing; -1 when the
// file cannot be opened or (keys not acting) a break key ended the wait.
static int open_waiting(const char* path, int flags, bool keys_act) {
    for (;;) {
        int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        // ENXIO is also a socket, or a device with no driver: only a FIFO is waited for.
        struct stat info;
        if (errno != ENXIO || stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
        if (!wait_slice(-1, 0, keys_act)) return -1;
    }
}

// A read of nothing from a FIFO is its end only once a writer has come and
// gone; before any writer came, poll reports neither bytes nor a hang-up.
enum FifoState { FIFO_NO_WRITER_YET, FIFO_BYTES, FIFO_END };
static FifoState fifo_state(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return FIFO_NO_WRITER_YET;
    return (p.revents & POLLIN) ? FIFO_BYTES : FIFO_END;
}

// Writes out the buffer of an output file. On a failure the bytes are dropped:
// they cannot be written, and keeping them would make every later write fail on
// them again.
// The position moves on with every write, so that a signal handler writing out
// the rest (file_write_out_at_signal) does not write a part twice.
// A pipe with no room waits (keys_act: see wait_slice). A break loop in the wait
// may write to the same file, which goes on with this very buffer, or close it:
// false then, as the file is gone.
static bool flush_slot(int slot, bool keys_act) {
    OpenFile& f = OpenFiles[slot];
    if (!f.writing || f.length == 0) return true;
    unsigned serial = f.serial;
    bool ok = true;
    while (f.position < f.length) {
        ssize_t done = write(f.fd, FileBuffers[slot] + f.position, static_cast<size_t>(f.length - f.position));
        if (done > 0) {
            f.position += static_cast<int>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && errno == EAGAIN) {
            if (!wait_slice(f.fd, POLLOUT, keys_act)) {
                ok = false;
                break;
            }
            if (f.fd < 0 || f.serial != serial) return false;
        } else {
            ok = false;
            break;
        }
    }
    f.length = f.position = 0;
    return ok;
}

// Fills the buffer of an input file; false at its end or on an error. A pipe with
// nothing to read yet waits, the keys acting; a break loop in the wait may close
// the file (false then).
static bool fill_slot(int slot) {
    OpenFile& f = OpenFiles[slot];
    unsigned serial = f.serial;
    for (;;) {
        ssize_t n = read(f.fd, FileBuffers[slot], FILE_BUFFER_SIZE);
        if (n > 0) {
            f.position = 0;
            f.length = static_cast<int>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        // Bytes that came just after the read of nothing are read at once.
        FifoState state = n == 0 && f.fifo ? fifo_state(f.fd) : FIFO_END;
        if (state == FIFO_BYTES) continue;
        bool waiting = n < 0 ? errno == EAGAIN : state == FIFO_NO_WRITER_YET;
        if (!waiting) return false;
        wait_slice(f.fd, POLLIN, true);
        if (f.fd < 0 || f.serial != serial) return false;
        if (f.position < f.length) return true;   // a break loop in the wait read it
    }
}

// A failure kept from an earlier flush is reported once, by the next call.
static bool take_lost(OpenFile& f) {
    bool lost = f.lost;
    f.lost = false;
    return !lost;
}

static int free_slot() {
    for (int slot = 0; slot < MAX_OPEN_FILES; slot++)
        if (OpenFiles[slot].fd < 0) return slot;
    return -1;
}

// Binary modes: a newline is the byte 10 both ways, a CR is read as 13.
int file_open(const char* name, const char* mode) {
    bool writing;
    if (std::strcmp(mode, "r") == 0)
        writing = false;
    else if (std::strcmp(mode, "w") == 0)
        writing = true;
    else
        return 0;
    if (!name || !*name) return 0;
    ready_slots();
    if (free_slot() < 0) return 0;
    // The name may be a string's text, and a break loop in the wait may collect.
    char path[PATH_MAX];
    if (std::strlen(name) >= sizeof path) return 0;
    std::strcpy(path, name);
    // A FIFO opened for reading opens at once; its reads wait for a writer.
    int fd = open_waiting(path, writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY, true);
    if (fd < 0) return 0;
    // A directory opens for reading, but holds no bytes to read.
    struct stat info;
    if (fstat(fd, &info) != 0 || (!writing && S_ISDIR(info.st_mode))) {
        close(fd);
        return 0;
    }
    // A break loop in the wait may have taken the last slot.
    int slot = free_slot();
    if (slot < 0) {
        close(fd);
        return 0;
    }
    OpenFiles[slot] = {fd, writing, !writing && S_ISFIFO(info.st_mode), ++OpenSerial, false, 0, 0, -1, 0};
    return slot + FIRST_FILE_HANDLE;
}

bool file_close(int handle) {
    int slot = slot_of(handle);
    if (slot < 0) return true;
    OpenFile& f = OpenFiles[slot];
    bool ok = flush_slot(slot, false);
    ok = take_lost(f) && ok;
    // Linux closes the descriptor even when close reports an error.
    if (close(f.fd) != 0 && errno != EINTR) ok = false;
    f.fd = -1;
    return ok;
}

int file_getc(int handle) {
    int slot = slot_of(handle);
    if (slot < 0) return -1;
    OpenFile& f = OpenFiles[slot];
    if (f.writing) return -1;
    int c;
    if (f.pushed >= 0) {
        c = f.pushed;
        f.pushed = -1;
    } else {
        if (f.position == f.length && !fill_slot(slot)) return -1;
        c = FileBuffers[slot][f.position++];
    }
    if (c == '\n') f.newlines++;
    return c;
}

bool file_putc(int ch, int handle) {
    int slot = slot_of(handle);
    if (slot < 0) return true;
    OpenFile& f = OpenFiles[slot];
    if (!f.writing) return false;
    // The Transcript is written from inside the console's output, where a break
    // loop cannot open: a wait for it ends at a break key, and the write fails.
    bool keys_act = handle != Transcript;
    bool ok = true;
    unsigned serial = f.serial;
    // Full: a write of this file from a break loop inside its flush's wait.
    if (f.length == FILE_BUFFER_SIZE) ok = flush_slot(slot, keys_act);
    if (f.fd < 0 || f.serial != serial) return false;
    FileBuffers[slot][f.length++] = static_cast<unsigned char>(ch);
    if (f.length == FILE_BUFFER_SIZE) ok = flush_slot(slot, keys_act) && ok;
    return take_lost(f) && ok;
}

// The next file_getc gives ch again; -1 gives back nothing.
void file_ungetc(int ch, int handle) {
    int slot = slot_of(handle);
    if (slot < 0 || OpenFiles[slot].writing || ch < 0) return;
    OpenFile& f = OpenFiles[slot];
    if (f.pushed == '\n') f.newlines++;   // a second give-back replaces the first
    f.pushed = ch & 0xFF;
    if (f.pushed == '\n') f.newlines--;
}

int file_line(int handle) {
    int slot = slot_of(handle);
    if (slot < 0 || OpenFiles[slot].writing) return 0;
    return OpenFiles[slot].newlines + 1;
}

bool file_flush(int handle) {
    int slot = slot_of(handle);
    if (slot < 0) return true;
    bool ok = flush_slot(slot, false);
    return take_lost(OpenFiles[slot]) && ok;
}

void file_flush_all() {
    if (!SlotsReady) return;
    for (int slot = 0; slot < MAX_OPEN_FILES; slot++)
        if (OpenFiles[slot].fd >= 0 && !flush_slot(slot, false)) OpenFiles[slot].lost = true;
}

int file_close_all() {
    int failures = 0;
    for (FileReplacement* r : Replacements)
        if (r) replacement_abandon(r);
    if (!SlotsReady) return 0;
    for (int slot = 0; slot < MAX_OPEN_FILES; slot++)
        if (OpenFiles[slot].fd >= 0 && !file_close(slot + FIRST_FILE_HANDLE)) failures++;
    return failures;
}

// The state read here may be half updated by the code the signal interrupted:
// at worst a byte is written twice or not at all.
void file_write_out_at_signal() {
    if (!SlotsReady) return;
    for (int slot = 0; slot < MAX_OPEN_FILES; slot++) {
        OpenFile& f = OpenFiles[slot];
        if (f.fd < 0) continue;
        if (f.writing && f.length > f.position && f.length <= FILE_BUFFER_SIZE)
            write_all(f.fd, FileBuffers[slot] + f.position, static_cast<size_t>(f.length - f.position),
                      false);
        close(f.fd);
    }
    for (FileReplacement* r : Replacements)
        if (r && r->temporary[0]) unlink(r->temporary);
}

// -- Reading a file whole ------------------------------------------------------------

// The reads of a stream opened by file_open_whole: a pipe with nothing to read
// yet waits; a break key ends the wait as an error of the read, and stays for
// the next poll.
// The cookie is the descriptor, doubled, plus 1 for a FIFO.
static ssize_t read_whole(void* cookie, char* bytes, size_t size) {
    intptr_t word = reinterpret_cast<intptr_t>(cookie);
    int fd = static_cast<int>(word / 2);
    bool fifo = word % 2 != 0;
    for (;;) {
        ssize_t n = read(fd, bytes, size);
        if (n > 0) return n;
        if (n == 0) {
            FifoState state = fifo ? fifo_state(fd) : FIFO_END;
            if (state == FIFO_END) return 0;
            if (state == FIFO_BYTES) continue;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN) {
            return -1;
        }
        if (!wait_slice(fd, POLLIN, false)) {
            errno = EINTR;
            return -1;
        }
    }
}

static int close_whole(void* cookie) { return close(static_cast<int>(reinterpret_cast<intptr_t>(cookie) / 2)); }

std::FILE* file_open_whole(const char* name) {
    if (!name || !*name) return nullptr;
    ready_slots();
    if (free_slot() < 0) return nullptr;
    int fd = open_waiting(name, O_RDONLY, true);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    // A regular file is read as it is; a FIFO or a pipe waits, the keys acting,
    // for its writer and first bytes (or its end) before anything is read.
    if (S_ISREG(info.st_mode)) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        std::FILE* file = fdopen(fd, "rb");
        if (!file) close(fd);
        return file;
    }
    // A break key is taken with the FIFO closed, so that a jump loses nothing;
    // after a break loop the wait begins again. A key that the poll leaves
    // waiting (where none may act) is left to a later poll, and the wait goes on.
    bool keys = true;
    while (S_ISFIFO(info.st_mode) && fifo_state(fd) == FIFO_NO_WRITER_YET) {
        if (!keys) {
            struct pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, WAIT_SLICE_MS);
            continue;
        }
        if (wait_slice(fd, POLLIN, false)) continue;
        close(fd);
        console_poll();
        fd = open_waiting(name, O_RDONLY, true);
        if (fd < 0) return nullptr;
        keys = !break_key_waiting();
    }
    cookie_io_functions_t io = {read_whole, nullptr, nullptr, close_whole};
    intptr_t word = static_cast<intptr_t>(fd) * 2 + (S_ISFIFO(info.st_mode) ? 1 : 0);
    std::FILE* file = fopencookie(reinterpret_cast<void*>(word), "rb", io);
    if (!file) close(fd);
    return file;
}

FileKind file_kind(const char* name) {
    struct stat info;
    if (!name || stat(name, &info) != 0) return FILE_ABSENT;
    return S_ISDIR(info.st_mode) ? FILE_DIRECTORY : FILE_PRESENT;
}

// -- Replacing a file whole ----------------------------------------------------------

// The directory part of a path ("." for none), for the flush of the rename.
static void directory_of(const char* path, char* out, size_t size) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        std::snprintf(out, size, ".");
    } else if (slash == path) {
        std::snprintf(out, size, "/");
    } else {
        int n = std::snprintf(out, size, "%.*s", static_cast<int>(slash - path), path);
        if (n < 0) std::snprintf(out, size, ".");
    }
}

// The new file of a replacement is named "<target>.<pid>-<serial>.new" after its
// writer, which holds an advisory lock on it while it writes. A process killed
// part-way (SIGKILL, a power cut) leaves it behind; the next replacement of the
// same target removes every such file whose writer is gone: no process has its
// pid and nobody holds its lock. A live writer's file is never touched: its pid
// is alive, and in another pid namespace, where the pid says nothing, its lock is
// held. The pid of a dead writer taken by a new process keeps its leftover until
// that process ends.

// The pid in name when name is a new file of target's replacements.
static bool leftover_pid(const char* name, const char* target_base, long* pid) {
    size_t base = std::strlen(target_base);
    if (std::strncmp(name, target_base, base) != 0 || name[base] != '.') return false;
    const char* p = name + base + 1;
    auto digits = [&p]() {
        const char* start = p;
        while (*p >= '0' && *p <= '9') p++;
        return p > start && p - start < 12;
    };
    const char* pid_text = p;
    if (!digits() || *p++ != '-' || !digits() || std::strcmp(p, ".new") != 0) return false;
    *pid = std::strtol(pid_text, nullptr, 10);
    return *pid > 0;
}

static bool process_is_gone(long pid) {
    return pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

static void remove_leftovers_of(const char* target) {
    char directory[REPLACEMENT_PATH_SIZE];
    directory_of(target, directory, sizeof directory);
    const char* slash = std::strrchr(target, '/');
    const char* base = slash ? slash + 1 : target;
    DIR* dir = opendir(directory);
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        long pid;
        if (!leftover_pid(entry->d_name, base, &pid) || !process_is_gone(pid)) continue;
        char path[REPLACEMENT_PATH_SIZE + 256];
        int n = std::snprintf(path, sizeof path, "%s/%s", directory, entry->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
        // Never a link, and never a FIFO to wait on.
        int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path);
        close(fd);
    }
    closedir(dir);
}

static void enter_replacement(FileReplacement* r) {
    for (FileReplacement* volatile& slot : Replacements)
        if (!slot) {
            slot = r;
            return;
        }
}

static void leave_replacement(FileReplacement* r) {
    for (FileReplacement* volatile& slot : Replacements)
        if (slot == r) slot = nullptr;
}

bool replacement_begin(FileReplacement* r, const char* target) {
    r->fd = -1;
    r->failed = false;
    r->direct = false;
    r->length = 0;
    r->temporary[0] = '\0';
    if (!target || !*target || std::strlen(target) >= sizeof r->target) return false;
    // A symbolic link is followed: the file it names is the one replaced.
    char resolved[PATH_MAX];
    const char* name = target;
    struct stat link_info;
    if (lstat(target, &link_info) == 0 && S_ISLNK(link_info.st_mode) && realpath(target, resolved))
        name = resolved;
    if (std::strlen(name) + 40 >= sizeof r->target) return false;
    std::snprintf(r->target, sizeof r->target, "%s", name);
    // Only a file that could be opened for writing in place may be replaced.
    struct stat info;
    bool exists = stat(r->target, &info) == 0;
    if (exists && (S_ISDIR(info.st_mode) || access(r->target, W_OK) != 0)) return false;
    // A device, a pipe or a socket is no file to rename over: it is written in place.
    // A FIFO's reader may come later: the open waits for it, the keys acting.
    if (exists && !S_ISREG(info.st_mode)) {
        r->fd = open_waiting(r->target, O_WRONLY | O_TRUNC, true);
        r->direct = true;
        return r->fd >= 0;
    }
    remove_leftovers_of(r->target);
    mode_t mode = exists ? (info.st_mode & 07777) : 0666;
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        int n = std::snprintf(r->temporary, sizeof r->temporary, "%s.%ld-%u.new", r->target,
                              static_cast<long>(getpid()), serial++);
        if (n < 0 || static_cast<size_t>(n) >= sizeof r->temporary) break;
        r->fd = open(r->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : mode);
        if (r->fd >= 0 || errno != EEXIST) break;
    }
    if (r->fd < 0) {
        r->temporary[0] = '\0';
        return false;
    }
    // Held until the file is closed: a later replacement leaves the file alone.
    if (flock(r->fd, LOCK_EX | LOCK_NB) != 0) {
        // A file system without locks: the pid in the name still tells.
    }
    enter_replacement(r);
    // The old file's permissions and, where this process may give them, its owners.
    if (exists) {
        if (fchown(r->fd, info.st_uid, info.st_gid) != 0) {
            // Another owner cannot be given; the file stays this process's own.
        }
        if (fchmod(r->fd, mode) != 0) r->failed = true;
    }
    return true;
}

static void write_out(FileReplacement* r) {
    if (r->length == 0) return;
    if (!r->failed && !write_all(r->fd, r->buffer, r->length, true)) r->failed = true;
    r->length = 0;
}

void replacement_write(FileReplacement* r, const void* bytes, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (n > 0) {
        if (r->length == sizeof r->buffer) write_out(r);
        size_t room = sizeof r->buffer - r->length;
        size_t take = n < room ? n : room;
        std::memcpy(r->buffer + r->length, p, take);
        r->length += take;
        p += take;
        n -= take;
    }
}

bool replacement_commit(FileReplacement* r) {
    if (r->fd < 0) return false;
    write_out(r);
    if (r->direct) {
        bool ok = !r->failed;
        if (close(r->fd) != 0 && errno != EINTR) ok = false;
        r->fd = -1;
        return ok;
    }
    bool ok = !r->failed && fsync(r->fd) == 0;
    if (close(r->fd) != 0 && errno != EINTR) ok = false;
    r->fd = -1;
    if (ok && rename(r->temporary, r->target) != 0) ok = false;
    if (!ok) {
        replacement_abandon(r);
        return false;
    }
    r->temporary[0] = '\0';
    leave_replacement(r);
    // The rename itself reaches the disk with its directory.
    char directory[REPLACEMENT_PATH_SIZE];
    directory_of(r->target, directory, sizeof directory);
    int dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void replacement_abandon(FileReplacement* r) {
    if (r->fd >= 0) {
        close(r->fd);
        r->fd = -1;
    }
    if (r->temporary[0]) {
        unlink(r->temporary);
        r->temporary[0] = '\0';
    }
    r->length = 0;
    leave_replacement(r);
}

// -- Random numbers --------------------------------------------------------------

int32_t RandomSeed = 1;

// Park-Miller (multiplier 16807, modulus 2^31 - 1) by Schrage's method, which
// keeps every intermediate inside 32 bits for any seed in range.
int32_t random_next(int32_t n) {
    if (RandomSeed == 0) RandomSeed = 1;
    int64_t seed = RandomSeed;
    int64_t k = seed / 127773;
    int64_t next = 16807 * (seed - k * 127773) - 2836 * k;
    if (next < 0) next += 2147483647;
    RandomSeed = static_cast<int32_t>(next);
    if (n == 0) return 0;
    return RandomSeed % n;
}

bool needs_extension(const char* name) {
    for (const char* p = name + std::strlen(name); p > name;) {
        char c = *--p;
        if (c == '.') return false;
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) return true;
    }
    return true;
}
