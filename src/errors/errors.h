// errors.h: error signalling and break loops. Every run-time error goes through
// these entry points; errors are never returned as codes.
#pragma once
#include <cstdint>
#include "memory/node.h"

extern int16_t BreakLevel;

// The form being evaluated (the top of the BacktraceStack), or the UnboundMarker.
Node* current_form();

// A culprit of UnboundMarker means "no culprit". Messages are printed as given.
[[noreturn]] void signal_error(const char* message, Node* culprit);
[[noreturn]] void signal_error_at_form(const char* message);
// Returns when the user continues from the break loop.
void signal_continuable_error(const char* continuation, const char* message, Node* culprit);
// Never opens a break loop and cannot be continued.
[[noreturn]] void abort_with_error(const char* message);
// Prints the message on the console and ends the process (defined with the
// entry point, in toplevel/); for what no break loop can recover from.
[[noreturn]] void fatal_error(const char* message);
// A break loop with header "break"; returns when continued.
void enter_break(const char* message, Node* culprit);

void print_error_report(const char* header, const char* continuation, const char* message,
                        Node* culprit);
// Returns only when continued.
void break_loop(const char* header, const char* continuation, const char* message,
                Node* culprit, bool continuable);

void init_debug_state();

// Standard argument errors.
[[noreturn]] void bad_arg_type(Node* value);
[[noreturn]] void too_few_args();
[[noreturn]] void too_many_args();
