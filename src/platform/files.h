// files.h: files as plain byte streams, opened by name with the modes "r" and "w"
// (no line-end translation). Handles are small positive integers; the console
// handles are never files, and closing one does nothing.
#pragma once
#include <cstdint>

int file_open(const char* name, const char* mode);   // a handle, or 0 when it fails
void file_close(int handle);                         // a console handle or 0: nothing
int file_getc(int handle);                           // 0..255, or -1 at end or on error
void file_putc(int ch, int handle);
void file_ungetc(int ch, int handle);                // gives back the byte just read; one at most
void file_flush_all();                               // before a command runs and at exit

// What a name stands for, following symbolic links: nothing, a directory, or
// something else (a file, a pipe, a device) that can be opened as a file.
enum FileKind { FILE_ABSENT, FILE_DIRECTORY, FILE_PRESENT };
FileKind file_kind(const char* name);

// True when the file name carries no extension after its last path separator.
bool needs_extension(const char* name);

// The random-number generator (Park-Miller minimal standard).
extern int32_t RandomSeed;
int32_t random_next(int32_t n);

// Runs a command with /bin/sh -c; "COMMAND" starts an interactive shell. Flushes
// output and gives the terminal back while it runs. The exit status (128 + the
// signal number when a signal ended it), or -1 with *error_number set when it
// could not be started or waited for.
int run_command(const char* text, int* error_number);
