// hooks.h: the evaluation hook, tracing and the backtrace.
#pragma once
#include "memory/node.h"

Node* run_eval_hook(Node* form);             // may evaluate anything
void trace_enter(Node* symbol, Node* args);
void trace_exit(Node* symbol, Node* value);
void print_backtrace(int n);                 // n < 0: every recorded form

Node* subr_evalhook();
Node* subr_baktrace();
