// eval.h: evaluation and function application.
#pragma once
#include <cstdint>
#include "memory/node.h"

// The depth of nested form evaluation, -1 when nothing is evaluated, and one
// record per level: BacktraceStack[CallDepth] is the innermost, whose form error
// reports name. A backtrace shows the innermost BACKTRACE_ENTRIES of them.
//
// A record also keeps alive what its call holds while it evaluates: the
// function, the walk of the argument forms and then the argument values, and
// current_args as the call found it. The collector marks every record up to
// CallDepth and a jump puts CallDepth back, so a call protects nothing on the
// EvalStack. A special form runs at its own call's level and its call needs
// neither the function nor the argument slot once it runs: it may keep two
// nodes of its own there (own_form_record). References are 32-bit (node.h), so a
// record is 16 bytes. The records are reserved with the EvalStack's size, a
// third as many as it has entries.
struct FormRecord {
    Ref form;
    Ref fun;
    Ref args;
    Ref saved_args;
};
extern int32_t CallDepth;
constexpr int BACKTRACE_ENTRIES = 500;
extern FormRecord* BacktraceStack;
// The levels the records take before "evaluation stack overflow". The last
// BACKTRACE_RESERVE records are a reserve, opened by the overflow for the
// cleanup forms the abort runs where the recursion stood, and closed again by
// the jump where it lands (backtrace_reserve_closed).
extern int32_t BacktraceCapacity;
constexpr int32_t BACKTRACE_RESERVE = 64;
[[noreturn]] void backtrace_overflow();
void backtrace_reserve_closed();
void init_backtrace();   // once the EvalStack is reserved; again does nothing
// Gives back the memory of levels far above CallDepth after a deep recursion.
void release_unused_backtrace();
inline Node* recorded_form(int32_t level) { return deref(BacktraceStack[level].form); }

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
// One more level of evaluation, recording form and the call's three references;
// "evaluation stack overflow" when the records are full. The level is left with
// CallDepth--.
[[gnu::always_inline]] inline FormRecord* push_form_record(Node* form, Node* fun, Node* args,
                                                           Node* saved_args) {
    int32_t depth = CallDepth + 1;
    if (depth >= BacktraceCapacity) [[unlikely]]
        backtrace_overflow();
    CallDepth = depth;
    FormRecord* record = &BacktraceStack[depth];
    record->form = ref_of(form);
    record->fun = ref_of(fun);
    record->args = ref_of(args);
    record->saved_args = ref_of(saved_args);
    return record;
}
[[gnu::always_inline]] inline void push_backtrace(Node* form) { push_form_record(form, NIL, NIL, NIL); }
// The record of the special form that is running (see FormRecord).
inline FormRecord* own_form_record() { return &BacktraceStack[CallDepth]; }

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
