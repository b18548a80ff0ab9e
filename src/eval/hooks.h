// hooks.h: the evaluation hook, tracing, the backtrace, and the collector's
// *GC-FLAG* report and *GC-HOOK* call.
#pragma once
#include "memory/node.h"

Node* run_eval_hook(Node* form);             // may evaluate anything
void trace_enter(Node* symbol, Node* args);
void trace_exit(Node* symbol, Node* value);
void print_backtrace(int n);                 // n < 0: every recorded form

// Registered with set_collection_routines at start-up. The first writes the
// report's first half ("[ gc: total N, "); the second calls *GC-HOOK* with the
// node and free counts, then writes the second half ("N free ]"). Both may
// allocate; the second may evaluate anything; either may jump.
int gc_before_collection();
void gc_after_collection(int state);

Node* subr_evalhook();
Node* subr_baktrace();
