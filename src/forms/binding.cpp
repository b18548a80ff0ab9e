// binding.cpp: the special forms that make bindings for a body: LET and LET*
// (lexical variables), FLET, LABELS and MACROLET (lexical functions and macros)
// and PROGV (dynamic rebinding of global values); and bind_let_frame, which LET,
// LET*, PROG, PROG*, DO and DO* share.
//
// A form that pushes a frame removes it again on its normal path; after a jump
// or an error the receiving context restores VarEnv, FunEnv and DynBindings.
#include "forms/forms.h"

#include "errors/errors.h"
#include "eval/closures.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

// Plain symbols evaluate nothing: the walk polls, so a circular list still ends
// by the break keys. A sequential frame binds through VarEnv, as an init form
// that makes a closure moves the frame to the heap; a parallel one is no part of
// VarEnv until the end, so its cells stay, and it is linked to VarEnv only then,
// VarEnv being the outer frames as the init forms left them.
void bind_let_frame(Node* list, Node* env, bool sequential) {
    if (sequential) {
        set_cdr(env, VarEnv);
        VarEnv = env;
    }
    bind_each(list, env, sequential);
    if (!sequential) {
        set_cdr(env, VarEnv);
        VarEnv = env;
    }
}

// The frame is cells, given back at the end; the body may have moved it.
static Node* let_engine(bool sequential) {
    Node* bindings = next_arg_list();
    ProtectScope keep(&bindings);
    FrameState<CELL_TOP> state;
    bind_let_frame(bindings, push_var_frame(NIL), sequential);
    Node* value = eval_body(current_args);
    state.put_back();
    return value;
}

Node* fsubr_let() { return let_engine(false); }
Node* fsubr_let_star() { return let_engine(true); }

// FLET, LABELS and MACROLET. A LABELS closure captures the very cell whose car is
// the frame being filled, so it sees every definition of its LABELS, later ones
// included; FLET and MACROLET closures capture the outer FunEnv, so a local
// function calling its own name reaches the outer definition.
static Node* bind_local_functions(Node* kind, bool sees_itself) {
    Node* cell = new_cons(NIL, FunEnv);
    FunEnv = cell;
    Node* definitions = next_arg_list();
    Node* body = current_args;
    ProtectScope keep(&cell, &definitions, &body);
    Node* fenv = sees_itself ? cell : cdr(cell);   // FunEnv or what it encloses: both roots
    for (Node* entry : polled_walk(&definitions)) {   // evaluates nothing: a circular list polls
        Node* definition = car(entry);
        Node* name = pop_form(SYMBOL, &definition);
        Node* lambda_list = pop_form(LIST_TYPE, &definition);
        Node* closure = make_closure(name, kind, lambda_list, definition, VarEnv, fenv);
        Node* pair = new_cons(name, closure);
        set_car(cell, new_cons(pair, car(cell)));
    }
    Node* value = eval_body(body);
    FunEnv = cdr(cell);
    return value;
}

Node* fsubr_flet() { return bind_local_functions(SymLambda, false); }
Node* fsubr_labels() { return bind_local_functions(SymLambda, true); }
Node* fsubr_macrolet() { return bind_local_functions(SymMacro, false); }

// PROGV rebinds global value cells only: a lexical binding of the same symbol
// still shadows the new value inside its scope. A symbol left without a value
// holds the unbound marker until the body ends.
Node* fsubr_progv() {
    Node* symbols = NIL;
    Node* values = NIL;
    ProtectScope keep(&symbols, &values);
    symbols = eval_next_form_typed(LIST_TYPE, &current_args);
    values = eval_next_form_typed(LIST_TYPE, &current_args);
    Node* saved = DynBindings;   // a tail of DynBindings, so reachable
    // A circular symbol list ends once every symbol has been bound. The bound is the
    // NodeCount before the loop, whose bindings may grow the heap.
    for (Node* cell : quiet_walk(symbols, NodeCount)) {
        Node* symbol = car(cell);
        if (!symbolp(symbol)) signal_error("expecting a symbol", symbol);
        bind_dynamic(symbol);
        if (consp(values)) {
            set_symbol_value(symbol, car(values));
            values = cdr(values);
        } else {
            set_symbol_value(symbol, UnboundMarker);
        }
    }
    Node* value = eval_body(current_args);
    unbind_dynamic(saved);
    return value;
}
