// streams.h: the four character operations on stream nodes. NIL reads as an
// empty stream and swallows output; a FILE_STREAM wraps a file or a console
// handle; an UNNAMED_STREAM is a queue of CHARACTER nodes (a string stream).
#pragma once
#include <cstdint>
#include "memory/node.h"

// Counts every character put, on any stream; FLATSIZE and FLATC read it.
extern int16_t CharCounter;

int stream_getc(Node* stream);               // 0..255, or -1 at end of input
void stream_ungetc(Node* stream, int code);  // -1 allowed; may allocate (string streams)
int stream_peekc(Node* stream);
// For a stream on a file open for reading, the line (from 1) of the next
// character it gives; 0 for every other stream.
int stream_line(Node* stream);
// May allocate (string streams). A write to a file that fails (a full disk, a
// file opened for input) signals "file write error" with the stream as culprit.
void stream_putc(Node* stream, int code);
[[noreturn]] void file_write_error(Node* stream);

// Text to the streams held by the standard special variables (values go
// through the printer's stdout_print and its kin).
void stdout_putstr(const char* text);
void errout_putstr(const char* text);
void debug_putstr(const char* text);
void trace_putstr(const char* text);

// True for a stream that reads the console while a person types at it (the line
// editor): there the end of input is a key, and the next line is new input.
bool reads_edited_console(Node* stream);

// Drops a character pushed back into the console streams held by *STANDARD-INPUT*
// and *DEBUG-IO*: it belongs to the console line being discarded. Never allocates.
void discard_console_pushback();

// The current value of a standard stream variable.
Node* standard_input();
Node* standard_output();

// A new string stream holding the characters of text, ready to be read. May collect.
Node* new_text_stream(const char* text);
