// fuzz_workspace.cpp: the Workspace loader on arbitrary bytes and on mutated
// images (the seed corpus holds files SAVE wrote). An image the loader takes
// replaces the world; its heap is then collected and its Obarray printed to
// NIL, so that a restored heap that is not sound shows. Nothing of the image is
// evaluated.
#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "memory/memory.h"
#include "printer/printer.h"
#include "workspace/workspace.h"

static void print_obarray() {
    collect_garbage();
    print_expr(NIL, ObarraySymbol, true);
    print_expr(NIL, symbol_value(ObarraySymbol), true);
}

static void restore_bytes(const uint8_t* data, size_t size) {
    if (!restore_workspace_bytes(data, size)) return;
    fuzz_step(print_obarray);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run(restore_bytes, data, size);
    return 0;
}
