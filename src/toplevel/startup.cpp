// startup.cpp: init_system. The lower floors call up only through routines
// registered here, so that each floor is built and tested on the ones below it.
#include "toplevel/startup.h"

#include "errors/errors.h"
#include "eval/analyse.h"
#include "eval/closures.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "eval/hooks.h"
#include "memory/memory.h"
#include "objects/objects.h"
#include "platform/console.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "workspace/workspace.h"

// The break key's break loop has no culprit.
static void break_key_loop() { enter_break("BREAK", UnboundMarker); }
static void status_line() { print_status_line(errout_putstr); }

// They are C++ routines, so a Workspace restore keeps them.
static void register_routines() {
    static const RootMarker markers[] = {mark_context_roots, mark_backtrace_roots,
                                         mark_object_roots, mark_symbol_roots, mark_analysis_roots,
#ifdef KLYVE_CHECK_CELLS
                                         check_var_env_cells,
#endif
                                         };
    for (RootMarker marker : markers) register_root_marker(marker);
    set_collection_routines(gc_before_collection, gc_after_collection);
    set_object_frame_routines(object_var_lookup, object_var_assign);
    set_key_actions({break_key_loop, jump_to_top_level, jump_to_previous_level, jump_to_continue,
                     status_line, discard_console_pushback});
}

bool init_system() {
    register_routines();
    init_memory();
    init_debug_state();
    if (restore_workspace(DEFAULT_WORKSPACE)) return true;
    init_obarray();
    init_symbols();
    link_object_symbols();
    init_readtable();
    init_classes();
    Node* const hooks[] = {SymEvalHook, SymApplyHook, SymTraceList, SymTraceEnable,
                           SymTraceLimit, SymBreakEnable, SymGcFlag, SymGcHook};
    for (Node* symbol : hooks) set_symbol_value(symbol, NIL);
    set_symbol_value(SymIntegerFormat, new_string("%ld"));
    set_symbol_value(SymFloatFormat, new_string("%g"));
    set_symbol_value(SymPrintCase, KeyUpcase);
    install_builtins();
    return false;
}
