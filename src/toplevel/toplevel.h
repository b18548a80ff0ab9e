// toplevel.h: the entry point, the read-eval-print loop and its history.
#pragma once
#include <csetjmp>
#include "memory/node.h"

[[noreturn]] void wrap_up();

// Where RESTORE lands after replacing the heap.
[[noreturn]] void jump_to_restore_target();

int klyve_main(int argc, char** argv);
