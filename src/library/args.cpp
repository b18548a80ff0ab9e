// args.cpp: the argument fetchers, keyword lookup, :TEST handling and the
// three equality relations.
#include "library/args.h"

#include <cstring>

#include "errors/errors.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "platform/console.h"
#include "platform/stacks.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

// Serves the built-ins with typed arguments, keyword lookup and equality. A routine takes its
// required arguments off current_args first; the keyword searches then read what is left without
// consuming it, so they can run in any order and repeatedly. Searches pair get_test_arg with
// apply_test, whose result the caller compares with the sense.
static inline Node* fetch(int type) { return next_arg_of_type(type); }

Node* next_arg_string() { return fetch(STRING); }
Node* next_arg_flonum() { return fetch(FLONUM); }
Node* next_arg_char() { return fetch(CHARACTER); }
Node* next_arg_vector() { return fetch(ARRAY); }
Node* next_arg_object() { return fetch(OBJECT); }
Node* next_arg_closure() { return fetch(CLOSURE); }
Node* next_arg_file_stream() { return fetch(FILE_STREAM); }
Node* next_arg_unnamed_stream() { return fetch(UNNAMED_STREAM); }

// NIL is tested before the type is read, since it is a null pointer. The argument is already
// consumed when an error is signalled here, unlike in the typed fetchers.
Node* next_arg_stream() {
    Node* arg = next_arg();
    if (arg == NIL || arg->type == UNNAMED_STREAM) return arg;
    if (arg->type == FILE_STREAM) {
        if (stream_file(arg) == NO_FILE) signal_error_at_form("file not open");
        return arg;
    }
    bad_arg_type(arg);
}

Node* next_arg_name() {
    Node* arg = next_arg();
    if (symbolp(arg)) return symbol_pname(arg);
    if (stringp(arg)) return arg;
    bad_arg_type(arg);
}

// The first matching key wins, and *value is written only on success. Keys are looked for in key
// positions only, so a value that happens to equal the key is not taken for it.
bool find_keyword_arg(Node* key, Node** value) {
    Node* p = current_args;
    ProtectScope keep(&p);
    for (Node* cell : polled_pairs(&p)) {
        // A key without a value is noticed only if the search gets that far: in (K1 V1 K2),
        // looking for K1 succeeds before K2 is reached.
        if (!consp(cdr(cell))) signal_error("bad keyword/value list", current_args);
        if (car(cell) == key) {
            *value = car(cdr(cell));
            return true;
        }
    }
    return false;
}

bool find_fixnum_keyword_arg(Node* key, Node** value) {
    if (!find_keyword_arg(key, value)) return false;
    if (!fixnump(*value)) bad_arg_type(*value);
    return true;
}

// Each search starts from the same place, so :TEST wins over :TEST-NOT whatever their order.
KeywordTest get_test_arg() {
    Node* fun;
    if (find_keyword_arg(KeyTest, &fun)) return {fun, true};
    if (find_keyword_arg(KeyTestNot, &fun)) return {fun, false};
    return {symbol_function(SymEql), true};
}

bool apply_test(Node* x, Node* y, Node* fun) {
    Node* args = NIL;
    ProtectScope keep(&x, &fun, &args);   // y is kept by the first new_cons
    args = new_cons(y, NIL);
    // The list is built back to front, giving (x y); from here args keeps both alive through the
    // poll.
    args = new_cons(x, args);
    // A SUBR test evaluates nothing: a search of a circular list polls here.
    poll_step();
    return apply_function(fun, args) != NIL;
}

bool is_eq(Node* a, Node* b) { return a == b; }

bool is_eql(Node* a, Node* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->type == FIXNUM) return b->type == FIXNUM && fixnum_value(a) == fixnum_value(b);
    if (a->type == FLONUM) return b->type == FLONUM && flonum_value(a) == flonum_value(b);
    return false;
}

// Cars nest by recursion, bounded by the native stack's check so that no
// structure can exhaust it; cdrs are followed in a loop, however long the list.
static bool equal_at(Node* a, Node* b) {
    check_native_stack();
    for (;;) {
        poll_step();   // circular lists stay interruptible
        if (a == b) return true;
        // Lists of unequal length end here: for (1) and (1 2), a is NIL after one round while b is
        // still a CONS.
        if (!a || !b) return false;
        switch (a->type) {
        case CONS:
            if (b->type != CONS) return false;
            if (!equal_at(car(a), car(b))) return false;
            a = cdr(a);
            b = cdr(b);
            continue;
        case FIXNUM:
            return b->type == FIXNUM && fixnum_value(a) == fixnum_value(b);
        case FLONUM:
            return b->type == FLONUM && flonum_value(a) == flonum_value(b);
        case STRING:
            // strcmp needs two non-null texts, so distinct strings without text are unequal.
            return b->type == STRING && string_text(a) && string_text(b) &&
                   std::strcmp(string_text(a), string_text(b)) == 0;
        // Symbols, arrays and other types are equal only when identical, which the pointer test
        // above has settled.
        default:
            return false;
        }
    }
}

bool is_equal(Node* a, Node* b) { return equal_at(a, b); }

Node* subr_eq() {
    Node* a = next_arg();
    Node* b = next_arg();
    last_arg();
    return is_eq(a, b) ? T : NIL;
}

Node* subr_eql() {
    Node* a = next_arg();
    Node* b = next_arg();
    last_arg();
    return is_eql(a, b) ? T : NIL;
}

Node* subr_equal() {
    Node* a = next_arg();
    Node* b = next_arg();
    last_arg();
    return is_equal(a, b) ? T : NIL;
}
