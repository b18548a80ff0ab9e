// toplevel.h: the entry point, the read-eval-print loop and its history.
#pragma once
#include <csetjmp>
#include "errors/errors.h"   // fatal_error, defined in toplevel.cpp
#include "memory/node.h"

[[noreturn]] void wrap_up();

void record_input(Node* expr);
void record_result(Node* value);

// Where RESTORE lands after replacing the heap.
[[noreturn]] void jump_to_restore_target();

int klyve_main(int argc, char** argv);
