// analyse.h: closure bodies analysed once, at their first call, into a tree of
// nodes that does what the plain walk of eval_form does with fewer steps. The
// tree keeps the forms it was made from: whatever it does not handle, and every
// form once anything observable differs from what the analysis assumed (the
// evaluation hook set, a traced call, a lexical function environment, a changed
// function cell, a cons of the body changed, another heap), is handed to the
// plain evaluator with the original form, at the point where the plain walk
// would evaluate it. The analysis itself is C++ memory; the forms it holds are
// collector roots (mark_analysis_roots).
#pragma once
#include "memory/node.h"

// The value of the body forms of the list at *body, which the caller keeps on
// the EvalStack: the last form's value, NIL for none. May evaluate anything.
Node* eval_closure_body(Node** body);
// The same, the walk's position being a frame's slot (a named call's BlockFrame).
Node* eval_closure_body(Ref* walk);

// A unit-test and fuzzing hook: off, every body is walked by the plain
// evaluator; on (the default) bodies are analysed. The build option
// KLYVE_PLAIN_EVAL keeps it off for good.
void set_analysis(bool on);
bool analysis_on();

// Marks the forms and conses every analysis holds, in use or retired.
void mark_analysis_roots(void (*mark)(Node*));
