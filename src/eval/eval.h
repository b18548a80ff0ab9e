// eval.h: evaluation and function application.
#pragma once
#include <cstdint>
#include "memory/node.h"

// The depth of nested form evaluation, -1 when nothing is evaluated, and the
// forms being evaluated, one per level: BacktraceStack[CallDepth] is the
// innermost, which error reports name. A backtrace shows the innermost
// BACKTRACE_ENTRIES of them. The record is reserved with the EvalStack's size
// (each level holds three EvalStack entries, so the EvalStack fills first).
extern int32_t CallDepth;
constexpr int BACKTRACE_ENTRIES = 500;
extern Node** BacktraceStack;
extern int32_t BacktraceCapacity;
void init_backtrace();   // once the EvalStack is reserved; again does nothing
// Gives back the memory of levels far above CallDepth after a deep recursion.
void release_unused_backtrace();

// Every routine below may evaluate anything, and so collect and jump.
Node* eval_form(Node* expr);
Node* eval_form_unhooked(Node* expr);
Node* eval_call(Node* form);
Node* eval_arg_list(Node* list);
Node* apply_function(Node* fun, Node* args);

// For special forms: take the first element off *list.
constexpr int LIST_TYPE = 255;   // the pseudo-type "NIL or a CONS"
inline Node* pop_form(int type, Node** list);
Node* eval_next_form(Node** list);
Node* eval_next_form_typed(int type, Node** list);
// The value of the remaining forms of a body, NIL for none.
Node* eval_body(Node* body);

void mark_backtrace_roots(void (*mark)(Node*));

#include "errors/errors.h"
// One more level of evaluation, recording form; "evaluation stack overflow" when
// the record is full. The level is left with CallDepth--.
[[gnu::always_inline]] inline void push_backtrace(Node* form) {
    int32_t depth = CallDepth + 1;
    if (depth >= BacktraceCapacity) [[unlikely]]
        abort_with_error("evaluation stack overflow");
    CallDepth = depth;
    BacktraceStack[depth] = form;
}

Node* subr_eval();
Node* subr_apply();
Node* subr_funcall();
// pop_form is inline: the loops of DO and DO* take their variables with it on
// every pass.
inline bool form_has_type(const Node* n, int type) {
    if (type == LIST_TYPE) return n == NIL || n->type == CONS;
    return n && n->type == type;
}
inline Node* pop_form(int type, Node** list) {
    if (!consp(*list)) signal_error("too few arguments", *list);
    Node* form = car(*list);
    if (!form_has_type(form, type)) bad_arg_type(form);
    *list = cdr(*list);
    return form;
}
