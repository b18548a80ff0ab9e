// toplevel.h: the entry point, the read-eval-print loop and its history.
#pragma once
#include <csetjmp>
#include "memory/node.h"

// Closes the Transcript and the files and ends the process with the status
// that exit_status (toplevel.cpp) decides: 0 for a sound session.
[[noreturn]] void wrap_up();
// A failure that the end of the process must report to the shell: it then
// exits with status 1, by end of input and by EXIT alike.
void note_failure_for_exit();

// Where RESTORE lands after replacing the heap.
[[noreturn]] void jump_to_restore_target();

int klyve_main(int argc, char** argv);

// A unit-test and fuzzing hook: fatal_error calls handler with the message in
// place of ending the process. The handler must not return (it jumps back to
// its harness, which builds a fresh world). nullptr puts the ending back.
void set_fatal_error_handler(void (*handler)(const char* message));
