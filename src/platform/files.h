// files.h: files as plain byte streams, opened by name with the modes "r" and "w"
// (no line-end translation). Handles are small positive integers; the console
// handles are never files, and closing one does nothing.
//
// A FIFO, a pipe or a device is waited on (its other end, bytes to read, room
// to write) in slices, between which the break keys are looked at: in an open,
// a read or a write of a file stream they act as at any poll (see console_poll);
// a close, a flush and a write of the Transcript end their wait at a break key
// instead, failing, and leave the key for the next poll.
//
// Output is buffered here, in a buffer of each file's own, and every write of it
// is checked: a write that fails is reported by the call that made it, and the
// bytes it held are dropped, so that a file on a full disk fails once per buffer
// and never holds out an error report written to it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// A handle, or 0 when the file cannot be opened. A directory cannot be opened.
int file_open(const char* name, const char* mode);
// False when a write of what was buffered, or the close itself, failed (or an
// earlier flush of this file did, see file_flush_all). The handle is closed all
// the same. A console handle or 0: nothing, true.
bool file_close(int handle);
int file_getc(int handle);                           // 0..255, or -1 at end or on error
// False when this byte, or bytes buffered before it, could not be written.
// Writing to a file opened for input fails.
bool file_putc(int ch, int handle);
void file_ungetc(int ch, int handle);                // gives back the byte just read; one at most
// The line, counted from 1, on which the next byte read lies; 0 for a handle
// that is not a file open for reading.
int file_line(int handle);
bool file_flush(int handle);                         // false as file_putc
// Before a command runs: writes out every file. A failure is kept with its file
// and reported by its next write or its close.
void file_flush_all();
// At the end of the process: closes every file, and removes the new files of
// the replacements under way (a fatal error in SAVE's collection); the number
// of files whose last bytes could not be written.
int file_close_all();
// From a signal handler that ends the process: writes out what every file has
// buffered and closes it, and removes the new files of the replacements under
// way. Async-signal-safe; failures are not looked at.
void file_write_out_at_signal();

// For a file read whole in one go (a Workspace): a stdio stream on it, or
// nullptr when it cannot be opened (as file_open). A FIFO is waited on, the
// break keys acting, until a writer has come with its first bytes or has gone;
// a later wait for more is ended by a break key as a read error, the key left
// for the next poll.
std::FILE* file_open_whole(const char* name);

// What a name stands for, following symbolic links: nothing, a directory, or
// something else (a file, a pipe, a device) that can be opened as a file.
enum FileKind { FILE_ABSENT, FILE_DIRECTORY, FILE_PRESENT };
FileKind file_kind(const char* name);

// True when the file name carries no extension after its last path separator.
bool needs_extension(const char* name);

// -- Replacing a file whole ------------------------------------------------------
// A new file is written beside the target under a name of its own (unique to the
// process, created exclusively, with the target's permissions) and renamed over
// the target only once every byte of it is on the disk: the target holds its old
// contents or its new ones, never a mix. Any failure removes the new file and
// leaves the target as it was. The record holds no resource that a jump could
// lose except the new file, which replacement_abandon removes.
//
// The new file's name, "<target>.<pid>-<serial>.new", carries its writer's pid,
// and the writer holds an advisory lock on it while it writes. The new files of
// writers that are gone (killed part-way: no process has the pid and nobody
// holds the lock) are removed when the same target is next replaced; those of
// live writers stay.
constexpr size_t REPLACEMENT_PATH_SIZE = 4200;
constexpr size_t REPLACEMENT_BUFFER_SIZE = 65536;
struct FileReplacement {
    int fd;                              // -1 when none is open
    bool failed;                         // a write failed: the commit will not happen
    bool direct;                         // the target is no regular file: written in place
    size_t length;                       // bytes in buffer
    char target[REPLACEMENT_PATH_SIZE];
    char temporary[REPLACEMENT_PATH_SIZE];
    unsigned char buffer[REPLACEMENT_BUFFER_SIZE];
};
// False when the target cannot be written: an existing target that is a
// directory or may not be written, or a new file that cannot be made beside it.
bool replacement_begin(FileReplacement* r, const char* target);
void replacement_write(FileReplacement* r, const void* bytes, size_t n);   // failures kept
// Writes out, flushes to the disk, closes and renames; false (and the new file
// removed) when any step failed. A target that is no regular file (a device, a
// pipe) is written in place instead: it is never replaced.
bool replacement_commit(FileReplacement* r);
// Closes and removes the new file; the target is untouched. Safe to call again.
void replacement_abandon(FileReplacement* r);

// The random-number generator (Park-Miller minimal standard).
extern int32_t RandomSeed;
int32_t random_next(int32_t n);

// Runs a command with /bin/sh -c; "COMMAND" starts an interactive shell. Flushes
// output and gives the terminal back while it runs. The exit status (128 + the
// signal number when a signal ended it), or -1 with *error_number set when it
// could not be started or waited for.
int run_command(const char* text, int* error_number);
