// closures.h: lexical environments, dynamic bindings, lambda lists and closures.
//
// VarEnv is a list of frames, innermost first; a binding frame is a list of
// (symbol . value) pairs, newest first; an object frame is the pair
// (object . class). FunEnv is a list of frames of (symbol . function) pairs.
// DynBindings holds (symbol . previous global value) pairs, newest first.
#pragma once
#include "memory/node.h"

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
void bind_arguments(Node* closure, Node* args);
