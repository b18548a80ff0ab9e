// quote.cpp: QUOTE, BACKQUOTE and its expansion, FUNCTION, LAMBDA and
// GET-LAMBDA-EXPRESSION.
#include "forms/quote_assign.h"

#include "errors/errors.h"
#include "eval/closures.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "platform/console.h"
#include "platform/stacks.h"
#include "symbols/builtins.h"
#include "symbols/init.h"

// QUOTE: the one argument form itself, shared with the calling form.
Node* fsubr_quote() {
    Node* form = next_arg();
    last_arg();
    return form;
}

// -- Backquote -----------------------------------------------------------------

// (COMMA form): the value of form. Elements after the form are ignored.
static Node* eval_comma(Node* tmpl) {
    if (!consp(cdr(tmpl))) signal_error_at_form("bad comma expression");
    return eval_form(car(cdr(tmpl)));
}

// The list is built front to back while the template is walked along its cdrs,
// so a long template costs no native stack; only nesting in the car direction
// recurses. Every partial result hangs from head, which is protected, and last
// is always a cell of it. A COMMA in a cdr position is evaluated and becomes the
// tail; a COMMA-AT there is not a splice and is copied like any other atom.
Node* expand_backquote(Node* tmpl) {
    check_native_stack();
    if (!consp(tmpl)) return tmpl;
    if (car(tmpl) == SymComma) return eval_comma(tmpl);
    Node* head = NIL;
    Node* value = NIL;
    ProtectScope keep(&tmpl, &head, &value);
    Node* last = NIL;
    while (consp(tmpl) && car(tmpl) != SymComma) {
        poll_step();   // a circular template of atoms evaluates nothing
        Node* element = car(tmpl);
        if (consp(element) && car(element) == SymCommaAt) {
            if (!consp(cdr(element))) signal_error_at_form("bad comma-at expression");
            // Only the proper part of the value is copied: a dotted tail is dropped
            // and a non-list contributes nothing.
            // A circular value never ends: the copy polls, so the break keys reach it.
            value = eval_form(car(cdr(element)));
            for (Node* spliced : polled_walk(&value)) {
                Node* cell = new_cons(car(spliced), NIL);
                if (last)
                    set_cdr(last, cell);
                else
                    head = cell;
                last = cell;
            }
        } else {
            // The cell is linked in before its car is expanded, so the expansion
            // finds it protected through head.
            Node* cell = new_cons(NIL, NIL);
            if (last)
                set_cdr(last, cell);
            else
                head = cell;
            last = cell;
            if (consp(element)) {
                value = expand_backquote(element);
                set_car(cell, value);
            } else {
                set_car(cell, element);
            }
        }
        tmpl = cdr(tmpl);
    }
    // tmpl is now the template's tail: NIL, another atom, or (COMMA form).
    value = consp(tmpl) ? eval_comma(tmpl) : tmpl;
    if (!last) return value;
    set_cdr(last, value);
    return head;
}

// BACKQUOTE: exactly one template.
Node* fsubr_backquote() {
    Node* tmpl = next_arg();
    last_arg();
    return expand_backquote(tmpl);
}

// -- Function objects ------------------------------------------------------------

// FUNCTION: a closure for a lambda expression in the current environments, or
// the function of a symbol, local functions included.
Node* fsubr_function() {
    Node* form = next_arg();
    last_arg();
    if (consp(form) && car(form) == SymLambda && consp(cdr(form)))
        return make_closure(NIL, SymLambda, car(cdr(form)), cdr(cdr(form)), VarEnv, FunEnv);
    if (symbolp(form)) return lookup_function(form);
    signal_error("not a function", form);
}

// LAMBDA: an anonymous closure; the lambda list is parsed now, so a bad one is
// reported when the LAMBDA form is evaluated.
Node* fsubr_lambda() {
    Node* lambda_list = next_arg_list();
    return make_closure(NIL, SymLambda, lambda_list, current_args, VarEnv, FunEnv);
}

// GET-LAMBDA-EXPRESSION: (kind lambda-list . body), the body shared with the
// closure. Arguments after the closure are ignored.
Node* subr_get_lambda_expression() {
    Node* closure = next_arg_closure();
    ProtectScope keep(&closure);
    Node* expr = new_cons(closure_slot(closure, CLOSURE_LAMBDA_LIST),
                          closure_slot(closure, CLOSURE_BODY));
    return new_cons(closure_slot(closure, CLOSURE_KIND), expr);
}
