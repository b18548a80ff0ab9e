// console.h: the console. Standard input edited line by line (on a terminal) or
// taken as it comes (from a pipe or a file), standard output buffered, the
// keyboard poll with the break keys, and the Transcript echo.
#pragma once
#include <cstdint>

constexpr int LINE_BUFFER_SIZE = 200;

// The console handles carried by FILE_STREAMs (regular files have larger handles).
constexpr int CONSOLE_INPUT = 1;
constexpr int CONSOLE_OUTPUT = 2;
constexpr int CONSOLE_ERROR = 3;
inline bool is_console_handle(int h) { return h >= CONSOLE_INPUT && h <= CONSOLE_ERROR; }

// The Transcript: an open file handle, or 0.
extern int Transcript;

// Terminal set-up: raw mode when standard input is a terminal, restored at exit
// and when a signal ends the process. Called once, before anything is written.
void platform_init();
void platform_restore_terminal();
bool console_is_terminal();

void console_init(const char* banner);
void console_error(const char* message);
int console_getc();                  // 0..255, or -1 at end of input; may jump (control keys)
void console_putc(int ch);           // polls the keyboard first; may jump
void console_flush();                // discard the rest of the input line
void console_abandon_line();
void console_poll();                 // the break keys; may jump
void print_status_line();
void console_output_flush();         // write out buffered console output

// Raw services, replaceable for tests of the line editor.
struct ConsoleKeys {
    int (*read_key)();               // waits; -1 at end of input
    int (*poll_key)();               // a waiting key or 0; never blocks
    void (*write_char)(int ch);
};
extern ConsoleKeys RawConsole;
void use_native_console();           // the process's standard input and output

// GET-KEY: one byte, no echo, bypassing the line buffer; 26 at end of input.
int get_key_raw();

// Input line history of the line editor (Up and Down).
void history_clear();

// The SIGINT flag: the abort key when input is not a terminal.
extern volatile int InterruptRequested;

// Built-ins.
struct Node;
Node* subr_system();
Node* subr_get_key();
