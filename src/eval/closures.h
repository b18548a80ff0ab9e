// closures.h: lexical environments, dynamic bindings, lambda lists and closures.
//
// VarEnv is a list of frames, innermost first; a binding frame is a list of
// (symbol . value) pairs, newest first; an object frame is the pair
// (object . class). FunEnv is a list of frames of (symbol . function) pairs.
// DynBindings holds (symbol . previous global value) pairs, newest first.
#pragma once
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
// Adds (symbol . value) to the innermost frame of VarEnv, which must exist. May collect.
void bind_variable(Node* symbol, Node* value);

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
