// control.cpp: the special forms that choose and sequence forms (IF, COND, WHEN,
// UNLESS, CASE, AND, OR, PROGN, PROG1, PROG2) and the exit points that are not
// loops (BLOCK, RETURN, RETURN-FROM, CATCH, THROW, UNWIND-PROTECT).
//
// Every routine here receives its unevaluated argument forms in current_args.
// Evaluating a form puts current_args back as it found it, so a routine may walk
// current_args itself across evaluations; it is a root and needs no protection.
#include "errors/errors.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "platform/console.h"
#include "symbols/builtins.h"
#include "symbols/symbols.h"

// -- Conditionals ---------------------------------------------------------------

// IF takes all three forms before it evaluates anything, so a surplus form is
// reported even when the test would not reach it. The then and else forms stay
// alive in IF's own form record (the test may cut them off the form), so that
// the chosen one is evaluated as IF's last act, after IF's native frame is gone:
// a recursion through IF takes no native frame for it.
Node* fsubr_if() {
    Node* test = next_arg();
    Node* then_form = next_arg();
    Node* else_form = more_args() ? next_arg() : NIL;
    last_arg();
    FormRecord* own = own_form_record();
    own->fun = ref_of(then_form);
    own->args = ref_of(else_form);
    return eval_form(eval_form(test) != NIL ? then_form : else_form);
}

// A clause that is not a CONS is skipped, with a step of the poll ration (a
// circular list of such clauses evaluates nothing); a clause with only a test
// gives the test's value.
Node* fsubr_cond() {
    while (consp(current_args)) {
        Node* clause = car(current_args);
        current_args = cdr(current_args);
        if (!consp(clause)) {
            poll_step();
            continue;
        }
        Node* value = eval_form(car(clause));
        if (value == NIL) continue;
        return consp(cdr(clause)) ? eval_body(cdr(clause)) : value;
    }
    return NIL;
}

// An empty body gives the test's value.
Node* fsubr_when() {
    Node* value = eval_next_form(&current_args);
    if (value == NIL || !consp(current_args)) return value;
    return eval_body(current_args);
}

Node* fsubr_unless() {
    Node* value = eval_next_form(&current_args);
    if (value != NIL) return value;
    return eval_body(current_args);
}

// A clause key selects the value when it is T, when it is a list (NIL included)
// holding an element EQL to the value, or when it is itself EQL to the value.
// OTHERWISE and every other symbol are ordinary keys.
static bool case_key_selects(Node* clause_key, Node* value) {
    if (clause_key == T) return true;
    if (clause_key == NIL || consp(clause_key)) {
        for (Node* cell : quiet_walk(clause_key))   // a circular key list ends too
            if (is_eql(car(cell), value)) return true;
    }
    return is_eql(value, clause_key);
}

// The choice of a clause evaluates nothing, so the walk over the clauses polls:
// a circular clause list is broken off by the break keys. The break loop a poll
// opens may collect, so the key and the walk stay protected.
Node* fsubr_case() {
    Node* value = eval_next_form(&current_args);
    Node* clauses = current_args;
    ProtectScope keep(&value, &clauses);
    for (Node* cell : polled_walk(&clauses)) {
        Node* clause = car(cell);
        if (!consp(clause)) signal_error("bad case clause", clause);
        if (case_key_selects(car(clause), value)) return eval_body(cdr(clause));
    }
    return NIL;
}

Node* fsubr_and() {
    Node* value = T;
    while (consp(current_args)) {
        Node* form = car(current_args);
        current_args = cdr(current_args);
        value = eval_form(form);
        if (value == NIL) return NIL;
    }
    return value;
}

Node* fsubr_or() {
    while (consp(current_args)) {
        Node* form = car(current_args);
        current_args = cdr(current_args);
        Node* value = eval_form(form);
        if (value != NIL) return value;
    }
    return NIL;
}

// -- Sequencing -----------------------------------------------------------------

Node* fsubr_progn() { return eval_body(current_args); }

Node* fsubr_prog1() {
    if (!consp(current_args)) return NIL;
    Node* value = eval_next_form(&current_args);
    ProtectScope keep(&value);
    eval_body(current_args);
    return value;
}

// The second form's value; a single form gives its own.
Node* fsubr_prog2() {
    if (!consp(current_args)) return NIL;
    Node* value = eval_next_form(&current_args);
    ProtectScope keep(&value);
    if (consp(current_args)) value = eval_next_form(&current_args);
    eval_body(current_args);
    return value;
}

// -- Blocks, catchers and protection --------------------------------------------

// The name stays alive as the frame's tag, which the collector marks.
Node* fsubr_block() {
    Node* name = next_arg_symbol();
    return eval_body_in_frame(CTX_RETURN, name, current_args);   // RETURN-FROM lands in it
}

// The value form is evaluated, and the argument count checked, before the search.
Node* fsubr_return() {
    Node* value = more_args() ? eval_next_form(&current_args) : NIL;
    last_arg();
    return_from_block(NIL, value);
}

Node* fsubr_return_from() {
    Node* name = next_arg_symbol();
    ProtectScope keep(&name);
    Node* value = more_args() ? eval_next_form(&current_args) : NIL;
    last_arg();
    return_from_block(name, value);
}

Node* fsubr_catch() {
    Node* tag = eval_next_form(&current_args);
    return eval_body_in_frame(CTX_THROW, tag, current_args);   // a THROW to the tag lands in it
}

// The tag is evaluated before the value.
Node* fsubr_throw() {
    Node* tag = eval_next_form(&current_args);
    ProtectScope keep(&tag);
    Node* value = more_args() ? eval_next_form(&current_args) : NIL;
    last_arg();
    throw_to_tag(tag, value);
}

// The frame is never the target of a jump, so it needs no resumption point: a jump
// that passes it runs the cleanup forms itself, in this form's environments and
// dynamic bindings, before it goes on outward.
Node* fsubr_unwind_protect() {
    Node* form = next_arg();
    Node* cleanup = current_args;
    Node* value = NIL;
    ProtectScope keep(&form, &cleanup, &value);
    ContextFrame frame;
    begin_context(&frame, CTX_UNWIND, cleanup);
    value = eval_form(form);
    end_context(&frame);
    eval_body(cleanup);
    return value;
}
