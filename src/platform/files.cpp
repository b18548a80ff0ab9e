// files.cpp: files as plain byte streams, and the random-number generator.
// Owns the open files: a handle is an index into OpenFiles shifted above the
// three console handles. This layer calls no Lisp and never jumps.
#include "platform/files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"

constexpr int FIRST_FILE_HANDLE = CONSOLE_ERROR + 1;
constexpr int MAX_OPEN_FILES = 250;

static std::FILE* OpenFiles[MAX_OPEN_FILES];

static std::FILE* file_of(int handle) {
    int slot = handle - FIRST_FILE_HANDLE;
    if (slot < 0 || slot >= MAX_OPEN_FILES) return nullptr;
    return OpenFiles[slot];
}

// Binary modes: a newline is the byte 10 both ways, a CR is read as 13.
int file_open(const char* name, const char* mode) {
    const char* native_mode;
    if (std::strcmp(mode, "r") == 0)
        native_mode = "rb";
    else if (std::strcmp(mode, "w") == 0)
        native_mode = "wb";
    else
        return 0;
    if (!name || !*name) return 0;
    int slot = 0;
    while (slot < MAX_OPEN_FILES && OpenFiles[slot]) slot++;
    if (slot == MAX_OPEN_FILES) return 0;
    std::FILE* f = std::fopen(name, native_mode);
    if (!f) return 0;
    OpenFiles[slot] = f;
    return slot + FIRST_FILE_HANDLE;
}

void file_close(int handle) {
    std::FILE* f = file_of(handle);
    if (!f) return;
    OpenFiles[handle - FIRST_FILE_HANDLE] = nullptr;
    std::fclose(f);
}

int file_getc(int handle) {
    std::FILE* f = file_of(handle);
    if (!f) return -1;
    int c = std::fgetc(f);
    return c == EOF ? -1 : c;
}

void file_putc(int ch, int handle) {
    std::FILE* f = file_of(handle);
    if (f) std::fputc(ch & 0xFF, f);
}

// The next file_getc gives ch again; -1 gives back nothing.
void file_ungetc(int ch, int handle) {
    std::FILE* f = file_of(handle);
    if (f && ch >= 0) std::ungetc(ch, f);
}

FileKind file_kind(const char* name) {
    struct stat info;
    if (!name || stat(name, &info) != 0) return FILE_ABSENT;
    return S_ISDIR(info.st_mode) ? FILE_DIRECTORY : FILE_PRESENT;
}

void file_flush_all() {
    for (std::FILE* f : OpenFiles)
        if (f) std::fflush(f);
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
