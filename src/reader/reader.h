// reader.h: the table-driven reader. Every character is classified by the
// Readtable (the value of *READTABLE*); macro characters call functions held there.
#pragma once
#include "memory/node.h"

// The 100 characters (and a NUL) in which READ-LINE gathers a line piece by
// piece. Tokens and string literals are gathered apart, in full up to the
// longest STRING there can be (32766 characters).
constexpr int TOKEN_BUFFER_SIZE = 101;
extern char token_buffer[TOKEN_BUFFER_SIZE];

// One complete expression; false when the stream ended before one began. May
// collect. Polls the keyboard as it reads (each character is a step of the
// poll ration), so it may jump or open a break loop.
bool read_expr(Node* stream, Node** value);
// The same, keeping in *start_line the line of a file stream (stream_line) on
// which the expression began, or the one being read began when reading it
// fails.
bool read_expr(Node* stream, Node** value, volatile int* start_line);
// One step: -1 end of input, 0 nothing read, 1 a value.
int read_item(Node* stream, Node** value);
Node* readtable_entry(int code);
void init_readtable();

// Token text to number: true with the value when the text has a number's shape.
bool parse_number(const char* text, Node** value);
// The same test without making a node (the printer's escape decision).
bool looks_like_number(const char* text);

// The eight read macros, BuiltinTable entries 0 to 7.
Node* rmacro_dispatch();
Node* rmacro_quote();
Node* rmacro_string();
Node* rmacro_backquote();
Node* rmacro_comma();
Node* rmacro_list();
Node* rmacro_close_paren();
Node* rmacro_comment();
