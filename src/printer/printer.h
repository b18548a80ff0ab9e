// printer.h: the external form of every value, written through stream_putc.
#pragma once
#include <cstdint>
#include "memory/node.h"

// With escapes (PRIN1) the output reads back as the same value; without (PRINC)
// it is the bare text. Allocates only when the stream is a string stream, and
// then keeps the stream and the value protected. Output may jump: the
// keyboard is polled every few thousand characters, so printing a list that is
// circular through its cdrs can still be interrupted.
void print_expr(Node* stream, Node* value, bool escape);
// A fuzzing hook: the count of characters toward that poll starts again, so
// that a program run twice in one process polls at the same characters.
void restart_print_polls();

// A value with escapes and a newline, to the stream held by *STANDARD-OUTPUT*,
// *ERROR-OUTPUT*, *DEBUG-IO* or *TRACE-OUTPUT*; nothing before the world is built.
void stdout_print(Node* value);
void errout_print(Node* value);
void debug_print(Node* value);
void trace_print(Node* value);

// Each byte of a NUL-terminated text, and a newline (code 10). May allocate
// (string streams); never polls the keyboard itself.
void stream_putstr(Node* stream, const char* text);
void stream_terpri(Node* stream);

// Nesting of lists and vectors deeper than this prints "..." in place of the
// deeper structure, so a structure nested beyond what the native stack holds
// (a list nested through its cars, a vector holding itself) cannot crash the
// printer. Each level costs one small native frame.
constexpr int PRINT_DEPTH_LIMIT = 10000;

// The node's address as the system shows it (and as ADDRESS-OF returns it): the
// Segment's number in the high 16 bits and the node's byte offset in its Segment,
// 6 + 10 x position, in the low 16 bits. 0 for NIL and for anything outside
// every Segment. Never allocates.
uint32_t node_address_value(const Node* node);
