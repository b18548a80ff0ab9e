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
// Ends the program with status 1 after the message (for conditions no level can
// recover from). The top level defines it: it owns the Transcript and the
// terminal mode that the end of the process must close and restore.
[[noreturn]] void fatal_error(const char* message);
// A break loop with header "break"; returns when continued.
void enter_break(const char* message, Node* culprit);

void print_error_report(const char* header, const char* continuation, const char* message,
                        Node* culprit);
// Returns only when continued.
void break_loop(const char* header, const char* continuation, const char* message,
                Node* culprit, bool continuable);

void init_debug_state();

// The listeners: the top level reads *STANDARD-INPUT* and prints on
// *STANDARD-OUTPUT*, a break loop uses *DEBUG-IO* for both.
enum ListenStreams { LISTEN_STANDARD, LISTEN_DEBUG_IO };
// One read-eval-print step: the prompt, one expression read, the history
// variables shifted (- + ++ +++ before the evaluation, * ** *** after), the value
// printed. *expr holds the expression, then its value; the caller keeps it
// protected. False at end of input. Evaluates anything.
bool read_eval_print(const char* prompt, ListenStreams streams, Node** expr);
void record_input(Node* expr);
void record_result(Node* value);

// Standard argument errors.
[[noreturn]] void bad_arg_type(Node* value);
[[noreturn]] void too_few_args();
[[noreturn]] void too_many_args();
