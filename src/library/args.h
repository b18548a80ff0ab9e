// args.h: the argument protocol of built-ins and the equality relations.
// A built-in takes its arguments off current_args with the fetchers below; each
// checks its type and signals the standard errors ("too few arguments",
// "bad argument type"; last_arg gives "too many arguments").
#pragma once
#include "memory/node.h"

inline Node* next_arg();
inline Node* next_arg_list();    // NIL or a CONS
inline Node* next_arg_cons();
inline Node* next_arg_symbol();
Node* next_arg_string();
inline Node* next_arg_fixnum();
Node* next_arg_flonum();
Node* next_arg_char();
Node* next_arg_vector();
Node* next_arg_object();
Node* next_arg_closure();
Node* next_arg_file_stream();
Node* next_arg_unnamed_stream();
Node* next_arg_stream();         // NIL, an open FILE_STREAM or an UNNAMED_STREAM
Node* next_arg_name();           // a STRING, or a SYMBOL's print-name STRING

inline bool more_args();
inline void last_arg();

// A loop over the arguments takes one step of the poll ration (poll_step in
// platform/console.h) per argument: an APPLY'd argument list may be circular, and
// such a loop would otherwise never reach a poll. The poll may jump or open a
// break loop, so the caller keeps what it has built protected.

// Keyword arguments: the rest of current_args is read, not consumed.
bool find_keyword_arg(Node* key, Node** value);
bool find_fixnum_keyword_arg(Node* key, Node** value);

// The test a call's :TEST or :TEST-NOT keyword argument gives: its function (EQL
// when neither is given) and whether a match answers true (:TEST) or false
// (:TEST-NOT). apply_test applies the function.
struct KeywordTest {
    Node* fun;
    bool sense;
};
KeywordTest get_test_arg();
bool apply_test(Node* x, Node* y, Node* fun);   // may evaluate anything

bool is_eq(Node* a, Node* b);
bool is_eql(Node* a, Node* b);
bool is_equal(Node* a, Node* b);

Node* subr_eq();
Node* subr_eql();
Node* subr_equal();

#include "errors/errors.h"
#include "memory/memory.h"
inline bool more_args() { return current_args != NIL; }
inline void last_arg() {
    if (current_args != NIL) too_many_args();
}
// The fetchers every built-in calls are inline. The type check comes first, so
// at an error current_args still begins with the offending argument.
inline Node* next_arg() {
    if (!consp(current_args)) too_few_args();
    Node* arg = car(current_args);
    current_args = cdr(current_args);
    return arg;
}
inline Node* next_arg_of_type(int type) {
    if (!consp(current_args)) too_few_args();
    Node* arg = car(current_args);
    if (!arg || arg->type != type) bad_arg_type(arg);
    current_args = cdr(current_args);
    return arg;
}
inline Node* next_arg_list() {
    if (!consp(current_args)) too_few_args();
    Node* arg = car(current_args);
    if (arg && arg->type != CONS) bad_arg_type(arg);
    current_args = cdr(current_args);
    return arg;
}
inline Node* next_arg_cons() { return next_arg_of_type(CONS); }
inline Node* next_arg_symbol() { return next_arg_of_type(SYMBOL); }
inline Node* next_arg_fixnum() { return next_arg_of_type(FIXNUM); }
