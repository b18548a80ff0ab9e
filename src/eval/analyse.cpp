// analyse.cpp: the analysis of closure bodies (see analyse.h). Every body is
// walked by the plain evaluator for now.
#include "eval/analyse.h"

#include "eval/eval.h"
#include "memory/memory.h"

#ifdef KLYVE_PLAIN_EVAL
static constexpr bool AnalysisOn = false;
void set_analysis(bool) {}
#else
static bool AnalysisOn = true;
void set_analysis(bool on) { AnalysisOn = on; }
#endif
bool analysis_on() { return AnalysisOn; }

// The plain walk: the list is read as the forms run, so a form that changes the
// rest of its body is seen.
Node* eval_closure_body(Node** body) {
    Node* value = NIL;
    for (; consp(*body); *body = cdr(*body)) value = eval_form(car(*body));
    return value;
}

void mark_analysis_roots(void (*)(Node*)) {}
