// eval.h: evaluation and function application.
#pragma once
#include <cstdint>
#include "memory/node.h"

extern int16_t CallDepth;
constexpr int BACKTRACE_ENTRIES = 500;
extern Node* BacktraceStack[BACKTRACE_ENTRIES];

// Every routine below may evaluate anything, and so collect and jump.
Node* eval_form(Node* expr);
Node* eval_form_unhooked(Node* expr);
Node* eval_call(Node* form);
Node* eval_arg_list(Node* list);
Node* apply_function(Node* fun, Node* args);

// For special forms: take the first element off *list.
constexpr int LIST_TYPE = 255;   // the pseudo-type "NIL or a CONS"
Node* pop_form(int type, Node** list);
Node* eval_next_form(Node** list);
Node* eval_next_form_typed(int type, Node** list);
// The value of the remaining forms of a body, NIL for none.
Node* eval_body(Node* body);

void mark_backtrace_roots(void (*mark)(Node*));

Node* subr_eval();
Node* subr_apply();
Node* subr_funcall();

// Bounds native recursion: called once near the bottom of the stack.
void set_native_stack_base(const void* base);
