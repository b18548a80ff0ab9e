// forms.h: the helpers that the binding and iteration special forms share.
// The special forms themselves are declared with every other built-in in
// symbols/builtins.h.
#pragma once
#include "memory/node.h"

// Binds each element of a LET-style binding list into the frame that is the car
// of env, a new link from push_var_frame, and installs env as VarEnv, linked to
// the VarEnv of its time: a symbol is bound to NIL, (symbol init-form ...) to the
// init form's value. A sequential frame (LET*, PROG*, DO*) is installed first, so
// each init form sees the bindings before it; a parallel one (LET, PROG, DO) once
// every init form has been evaluated in the outer VarEnv.
// Each pair goes to the front of the frame. Evaluates, and so may collect and
// jump; "bad binding" names the form being evaluated.
void bind_let_frame(Node* list, Node* env, bool sequential);

// Runs the statements in current_args inside a CTX_GO frame whose tag is that
// statement list: CONS elements are evaluated, every other element is a tag.
// A GO to one of its tags resumes the walk just after the tag. Evaluates.
void run_tagbody();

// Evaluates the step forms of the DO bindings that have one, (variable init-form
// step-form), and assigns them: in parallel (every step form first, then the
// assignments) or in sequence (each assigned as soon as it is computed). Evaluates.
void step_do_variables(Node* bindings, bool parallel);
