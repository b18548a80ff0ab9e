// hooks.cpp: *EVALHOOK* and EVALHOOK, tracing of the symbols in *TRACELIST*,
// the backtrace of the forms under evaluation, and the report and hook that the
// collector runs around each collection.
#include "eval/hooks.h"

#include <cinttypes>
#include <cstdio>

#include "errors/errors.h"
#include "eval/closures.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "printer/printer.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

// The hook's own evaluations are not hooked: both hooks are bound to NIL
// while it runs.
Node* run_eval_hook(Node* form) {
    Node* hook = symbol_value(SymEvalHook);
    Node* args = NIL;
    ProtectScope keep(&hook, &args, &form);
    args = new_cons(settle_var_env(), FunEnv);   // the hook may keep it: no cells
    args = new_cons(args, NIL);
    args = new_cons(form, args);
    Node* saved = DynBindings;
    bind_dynamic(SymEvalHook);
    set_symbol_value(SymEvalHook, NIL);
    bind_dynamic(SymApplyHook);
    set_symbol_value(SymApplyHook, NIL);
    Node* value = apply_function(hook, args);
    unbind_dynamic(saved);
    return value;
}

Node* subr_evalhook() {
    FrameState<FUN_ENV> state;
    Node* env = NIL;
    ProtectScope keep(&env);
    Node* form = next_arg();
    Node* ehook = next_arg();
    Node* ahook = next_arg();
    bool has_env = more_args();
    if (has_env) env = next_arg();
    last_arg();
    ProtectScope keep_args(&form, &ehook, &ahook);
    Node* saved = DynBindings;
    bind_dynamic(SymEvalHook);
    set_symbol_value(SymEvalHook, ehook);
    bind_dynamic(SymApplyHook);
    set_symbol_value(SymApplyHook, ahook);
    if (has_env) {
        // An environment that is not a pair is taken as the global one.
        VarEnv = consp(env) ? car(env) : NIL;
        FunEnv = consp(env) ? cdr(env) : NIL;
    }
    Node* value = eval_form_unhooked(form);
    unbind_dynamic(saved);
    state.put_back();
    return value;
}

// Output to a string stream allocates: the value being reported is often a new
// node that only the caller's local holds.
void trace_enter(Node* symbol, Node* args) {
    ProtectScope keep(&symbol, &args);
    trace_putstr("Entering: ");
    trace_putstr(symbol_name(symbol));
    trace_putstr(", Argument list: ");
    trace_print(args);
}

void trace_exit(Node* symbol, Node* value) {
    ProtectScope keep(&symbol, &value);
    trace_putstr("Exiting: ");
    trace_putstr(symbol_name(symbol));
    trace_putstr(", Value: ");
    trace_print(value);
}

// The innermost BACKTRACE_ENTRIES levels are shown; the ones outside them would
// only use up the count, so the walk ends there.
void print_backtrace(int n) {
    int32_t outermost = CallDepth - BACKTRACE_ENTRIES + 1;
    for (int32_t level = CallDepth; level >= 0 && level >= outermost; level--) {
        if (n >= 0) {
            if (n == 0) break;
            n--;
        }
        debug_print(recorded_form(level));
    }
}

Node* subr_baktrace() {
    int n = -1;
    if (more_args()) n = static_cast<int16_t>(fixnum_value(next_arg_fixnum()));
    last_arg();
    print_backtrace(n);
    return NIL;
}

// -- Around a collection ---------------------------------------------------------
// GcFlagSymbol and GcHookSymbol, not the interned symbols: a heap release clears
// them, so that RESTORE's own collection stays silent.

// An unbound flag (during start-up, before it gets its first value) is off.
static bool gc_flag_on() {
    if (!GcFlagSymbol) return false;
    Node* flag = symbol_value(GcFlagSymbol);
    return flag != NIL && flag != UnboundMarker;
}

static RunningGuard::Mark ReportRunning;
static RunningGuard::Mark HookRunning;

// The state word from the start of a collection to its end.
constexpr int GC_QUIET = 1;     // it started while a report was being written
constexpr int GC_IN_HOOK = 2;   // it started while the hook ran

// The hook sees the counts after the sweep. Consing its arguments can collect
// again, so the hook and the list being built stay on the EvalStack. A collection
// that starts while the hook runs does not call it again: each call could start
// the next, without end, and an error in the hook would leave it half done. A
// jump out of the hook (an error, a THROW, a break key) clears its mark.
//
// While it is applied the hook stands where the form under evaluation is kept:
// an error in applying it (not a function, the wrong number of arguments) names
// the hook, not the form whose allocation happened to collect. The forms of its
// body stand above it, so an error among them names its own form.
static void call_gc_hook(Node* hook) {
    Node* args = NIL;
    ProtectScope keep(&hook, &args);
    RunningGuard running(&HookRunning);
    args = new_cons(new_fixnum(FreeCount), NIL);
    args = new_cons(new_fixnum(NodeCount), args);
    push_backtrace(hook);
    apply_function(hook, args);
    CallDepth--;
}

// Writing the report to a string stream allocates, and an allocation may collect
// again (always in the collect-always build, and whenever the FreeList is empty):
// a collection that starts while a report is being written stays silent, or the
// two would call each other without end. A jump out of the report (an error in
// the output stream, a break key at the console poll) clears its mark.
static void write_report(const char* text) {
    RunningGuard running(&ReportRunning);
    stdout_putstr(text);
}

int gc_before_collection() {
    int state = 0;
    if (ReportRunning.running()) state |= GC_QUIET;
    if (HookRunning.running()) state |= GC_IN_HOOK;
    if (!(state & GC_QUIET) && gc_flag_on()) {
        char text[64];
        std::snprintf(text, sizeof text, "[ gc: total %" PRId32 ", ", NodeCount);
        write_report(text);
    }
    return state;
}

// The flag is read again here: a hook that sets or clears it shows in this
// collection's second half.
void gc_after_collection(int state) {
    if (GcHookSymbol && !(state & GC_IN_HOOK)) {
        Node* hook = symbol_value(GcHookSymbol);
        if (hook != NIL && hook != UnboundMarker) call_gc_hook(hook);
    }
    if (!(state & GC_QUIET) && gc_flag_on()) {
        char text[64];
        std::snprintf(text, sizeof text, "%" PRId32 " free ]\n", FreeCount);
        write_report(text);
    }
}
