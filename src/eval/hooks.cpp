// hooks.cpp: *EVALHOOK* and EVALHOOK, tracing of the symbols in *TRACELIST*,
// and the backtrace of the forms under evaluation.
#include "eval/hooks.h"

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
    args = new_cons(VarEnv, FunEnv);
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
    Node* saved_var = VarEnv;
    Node* saved_fun = FunEnv;
    Node* env = NIL;
    ProtectScope keep(&saved_var, &saved_fun, &env);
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
    VarEnv = saved_var;
    FunEnv = saved_fun;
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

void print_backtrace(int n) {
    for (int level = CallDepth; level >= 0; level--) {
        if (n >= 0) {
            if (n == 0) break;
            n--;
        }
        if (level < BACKTRACE_ENTRIES) debug_print(BacktraceStack[level]);
    }
}

Node* subr_baktrace() {
    int n = -1;
    if (more_args()) n = static_cast<int16_t>(fixnum_value(next_arg_fixnum()));
    last_arg();
    print_backtrace(n);
    return NIL;
}
