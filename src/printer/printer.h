// printer.h: the external form of every value, written through stream_putc.
#pragma once
#include "memory/node.h"

// With escapes (PRIN1) the output reads back as the same value; without (PRINC)
// it is the bare text. Allocates only when the stream is a string stream.
void print_expr(Node* stream, Node* value, bool escape);
void stream_putstr(Node* stream, const char* text);
void stream_terpri(Node* stream);

// Nesting deeper than this prints "..." in place of the deeper structure.
constexpr int PRINT_DEPTH_LIMIT = 10000;
