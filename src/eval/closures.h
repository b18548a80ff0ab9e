// closures.h: lexical environments, dynamic bindings, lambda lists and closures.
//
// VarEnv is a list of frames, innermost first; a binding frame is a list of
// (symbol . value) pairs, newest first; an object frame is the pair
// (object . class). FunEnv is a list of frames of (symbol . function) pairs.
// DynBindings holds (symbol . previous global value) pairs, newest first.
//
// The frames and pairs of calls and binding forms are cells of the cell stack
// while they cannot be reached from the heap; closures.cpp says when they move.
#pragma once
#include "errors/errors.h"
#include "memory/memory.h"
#include "memory/node.h"

// An object frame holds the instance and class variables a method's body sees.
// The object system, above this floor, registers at start-up how a name is
// looked up and assigned in one: found tells whether the frame's class chain
// names the variable. Neither may allocate. Until then no frame names anything.
using ObjectVarLookup = bool (*)(Node* frame, Node* symbol, Node** value);
using ObjectVarAssign = bool (*)(Node* frame, Node* symbol, Node* value);
void set_object_frame_routines(ObjectVarLookup lookup, ObjectVarAssign assign);

// Lookups signal the continuable unbound errors and retry when continued.
Node* lookup_variable(Node* symbol);
void assign_variable(Node* symbol, Node* value);       // never signals
Node* lookup_function(Node* symbol);
void assign_function(Node* symbol, Node* value);
// Adds (symbol . value) to the innermost frame of VarEnv, which must exist: in
// cells when that frame is a cell, else in new conses. May collect.
void bind_variable(Node* symbol, Node* value);
// A new frame link, a cell holding (NIL . outer); never collects.
inline Node* push_var_frame(Node* outer) {
    Node* env = push_cell(NIL);
    set_cdr(env, outer);
    return env;
}
// Adds (symbol . value) in cells to the frame of env, a link from push_var_frame
// that is not yet part of VarEnv; never collects.
void bind_in_frame(Node* env, Node* symbol, Node* value);
// The bindings of a LET-style list, each (symbol init) or a bare symbol, from the
// cell list on, with a poll step a cell: sequential ones bound at once (VarEnv
// already holds env), the others into env's frame. May evaluate and collect.
void bind_each(Node* list, Node* env, bool sequential);
// Moves every cell of VarEnv's chain to the heap, leaving a forwarding mark in
// each link, and returns the new VarEnv, which no cell is part of. May collect.
Node* settle_var_env();
// A VarEnv saved earlier, as it is to be put back: the heap copy when its cells
// have moved since. Never allocates.
inline Node* live_var_env(Node* saved) {
    return is_stack_cell(saved) && saved->type == FREE ? car(saved) : saved;
}

// The evaluator state that a call or a binding form saves and puts back when it
// ends: VarEnv always, FunEnv and CellTop when the site names them. VarEnv goes
// back through live_var_env, so a frame that moved to the heap meanwhile is put
// back as its copy. A jump out of the site puts back what its target frame
// saved, so a site puts its state back on its normal path only, unless it
// changes the state before it begins a frame of its own that a jump lands in;
// then it puts it back on both paths (the block runner of the loops says which).
enum FrameParts : unsigned { VAR_ENV_ONLY = 0, FUN_ENV = 1, CELL_TOP = 2 };

template <unsigned Parts>
[[gnu::always_inline]] inline void put_back_frame_state(Node* var_env, Node* fun_env, Node* cell_top) {
    VarEnv = live_var_env(var_env);
    if constexpr ((Parts & FUN_ENV) != 0) FunEnv = fun_env;
    if constexpr ((Parts & CELL_TOP) != 0) CellTop = cell_top;
}

// The state as it is when the FrameState is made; the saved environments are
// protected until it goes.
template <unsigned Parts>
class FrameState {
public:
    FrameState() : var_env_(VarEnv), fun_env_(FunEnv), cell_top_(CellTop), keep_(protect()) {}
    FrameState(const FrameState&) = delete;
    FrameState& operator=(const FrameState&) = delete;
    void put_back() const { put_back_frame_state<Parts>(var_env_, fun_env_, cell_top_); }

private:
    ProtectScope protect() {
        if constexpr ((Parts & FUN_ENV) != 0)
            return ProtectScope(&var_env_, &fun_env_);
        else
            return ProtectScope(&var_env_);
    }
    Node* var_env_;
    Node* fun_env_;
    Node* cell_top_;
    ProtectScope keep_;
};

#ifdef KLYVE_CHECK_CELLS
// A root marker of the test builds that marks nothing: it aborts when VarEnv's
// chain holds a moved cell or a cell given back.
void check_var_env_cells(void (*mark)(Node*));
#endif

// Pushes (symbol . global value); the caller then stores the new global value.
void bind_dynamic(Node* symbol);
// Undoes dynamic bindings until DynBindings is saved again.
void unbind_dynamic(Node* saved);

// Parses the lambda list; "bad formal argument list" names the form being evaluated.
Node* make_closure(Node* name, Node* kind, Node* lambda_list, Node* body, Node* env, Node* fenv);
Node* apply_closure(Node* closure, Node* args);
// The same, for a caller that keeps closure and args protected itself (eval_call).
Node* apply_closure_kept(Node* closure, Node* args);
void bind_arguments(Node* closure, Node* args);

// A pair (symbol . value), given by their references, and its frame link on the
// cell stack, pushed onto the frame of env, a cell; never collects.
[[gnu::always_inline]] inline void push_binding_refs(Node* env, Ref symbol, Ref value) {
    Node* pair = take_cells<2>();
    Node* link = pair + 1;
    pair->type = CONS;
    pair->flags = 0;
    pair->a = symbol;
    pair->b = value;
    link->type = CONS;
    link->flags = 0;
    link->a = ref_of(pair);
    link->b = env->a;
    env->a = ref_of(link);
}

inline bool only_required_parameters(const Node* closure) {
    const Ref* slots = vector_data(closure);
    return (slots[CLOSURE_OPTIONAL] | slots[CLOSURE_REST] | slots[CLOSURE_KEYS] |
            slots[CLOSURE_AUX]) == 0;
}

// bind_arguments for a lambda list of required parameters alone, into the new
// frame of VarEnv, a cell: nothing is evaluated and nothing allocated, so nothing
// needs protection. The same bindings in the same order, the same errors.
[[gnu::always_inline]] inline void bind_required(Node* closure, Node* args) {
    for (Node* p = closure_slot(closure, CLOSURE_REQUIRED); consp(p); p = cdr(p)) {
        if (!consp(args)) signal_error_at_form("too few arguments");
        push_binding_refs(VarEnv, p->a, args->a);   // (car(p) . car(args))
        args = cdr(args);
    }
    if (args != NIL) signal_error_at_form("too many arguments");
}

// Binds the arguments of a call of closure into a new frame of VarEnv, its
// FunEnv the closure's. May evaluate (default and init forms), collect and jump.
// Inline: the analysed calls begin a named closure's frame in their own native
// frame (analyse.cpp).
[[gnu::always_inline]] inline void begin_closure_call(Node* closure, Node* args) {
    VarEnv = push_var_frame(closure_slot(closure, CLOSURE_ENV));
    FunEnv = closure_slot(closure, CLOSURE_FENV);
    if (only_required_parameters(closure))
        bind_required(closure, args);
    else
        bind_arguments(closure, args);
}
