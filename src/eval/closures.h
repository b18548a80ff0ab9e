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
Node* push_var_frame(Node* outer);
// Adds (symbol . value) in cells to the frame of env, a link from push_var_frame
// that is not yet part of VarEnv; never collects.
void bind_in_frame(Node* env, Node* symbol, Node* value);
// Moves every cell of VarEnv's chain to the heap, leaving a forwarding mark in
// each link, and returns the new VarEnv, which no cell is part of. May collect.
Node* settle_var_env();
// A VarEnv saved earlier, as it is to be put back: the heap copy when its cells
// have moved since. Never allocates.
inline Node* live_var_env(Node* saved) {
    return is_stack_cell(saved) && saved->type == FREE ? car(saved) : saved;
}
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
