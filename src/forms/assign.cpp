// assign.cpp: SETQ, PSETQ, SETF with its places and *SETF* methods, DEFUN and
// DEFMACRO.
#include "forms/quote_assign.h"

#include "errors/errors.h"
#include "eval/closures.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

// SETQ: each pair is evaluated and assigned before the next is looked at.
Node* fsubr_setq() {
    Node* symbol = NIL;
    Node* value = NIL;
    ProtectScope keep(&symbol);
    while (current_args != NIL) {
        symbol = next_arg_symbol();
        value = eval_next_form(&current_args);
        assign_variable(symbol, value);
    }
    return value;
}

// PSETQ: every value is computed first; the pairs, pushed as they come, are
// then assigned newest first, so of a symbol given twice its first value stays.
Node* fsubr_psetq() {
    Node* pairs = NIL;
    Node* symbol = NIL;
    Node* value = NIL;
    ProtectScope keep(&pairs, &symbol);
    while (current_args != NIL) {
        symbol = next_arg_symbol();
        value = eval_next_form(&current_args);
        Node* pair = new_cons(symbol, value);
        pairs = new_cons(pair, pairs);
    }
    for (Node* p = pairs; consp(p); p = cdr(p)) assign_variable(car(car(p)), cdr(car(p)));
    return value;
}

// -- SETF ------------------------------------------------------------------------

// A place index: the low 16 bits of the FIXNUM, signed.
static int place_index(Node* index) { return static_cast<int16_t>(fixnum_value(index)); }

// The value is computed before the place's subforms: it is protected while they
// are evaluated. The built-in kinds are tried in a fixed order, before *SETF*.
void set_place(Node* place, Node* value) {
    Node* forms = NIL;
    Node* target = NIL;
    Node* key = NIL;
    ProtectScope keep(&value, &forms, &target, &key);
    forms = place;
    Node* head = pop_form(SYMBOL, &forms);   // an interned or form-held symbol
    if (head == SymGet) {
        target = eval_next_form_typed(SYMBOL, &forms);
        key = eval_next_form_typed(SYMBOL, &forms);
        if (forms != NIL) signal_error("too many arguments", forms);
        put_property(target, value, key);
    } else if (head == SymSymbolValue || head == SymSymbolFunction || head == SymSymbolPlist) {
        target = eval_next_form_typed(SYMBOL, &forms);
        if (forms != NIL) signal_error("too many arguments", forms);
        if (head == SymSymbolValue)
            set_symbol_value(target, value);
        else if (head == SymSymbolFunction)
            set_symbol_function(target, value);
        else
            set_symbol_plist(target, value);
    } else if (head == SymCar || head == SymCdr) {
        target = eval_next_form_typed(CONS, &forms);
        if (forms != NIL) signal_error("too many arguments", forms);
        note_cons_change(target);
        if (head == SymCar)
            set_car(target, value);
        else
            set_cdr(target, value);
    } else if (head == SymNth) {
        key = eval_next_form_typed(FIXNUM, &forms);
        target = eval_next_form_typed(LIST_TYPE, &forms);
        if (forms != NIL) signal_error("too many arguments", forms);
        // Past the end nothing is stored; a negative count stores into the first.
        int count = place_index(key);
        while (count > 0 && consp(target)) {
            target = cdr(target);
            count--;
        }
        if (consp(target)) {
            note_cons_change(target);
            set_car(target, value);
        }
    } else if (head == SymAref) {
        target = eval_next_form_typed(ARRAY, &forms);
        key = eval_next_form_typed(FIXNUM, &forms);
        if (forms != NIL) signal_error("too many arguments", forms);
        int i = place_index(key);
        if (i < 0 || i >= vector_size(target)) signal_error("index out of range", key);
        vector_set(target, i, value);
    } else {
        Node* method = get_property(head, SymSetf);
        if (method == NIL) signal_error_at_form("bad place form");
        apply_setf_method(method, forms, value);
    }
}

// The argument forms are evaluated left to right and the value goes last.
void apply_setf_method(Node* method, Node* forms, Node* value) {
    Node* args = NIL;
    Node* element = NIL;
    ProtectScope keep(&method, &forms, &value, &args, &element);
    Node* last = NIL;   // the last cell of args
    for (; consp(forms); forms = cdr(forms)) {
        element = eval_form(car(forms));
        Node* cell = new_cons(element, NIL);
        if (last)
            set_cdr(last, cell);
        else
            args = cell;
        last = cell;
    }
    Node* cell = new_cons(value, NIL);
    if (last)
        set_cdr(last, cell);
    else
        args = cell;
    apply_function(method, args);
}

// SETF: pairs of place and value form, stored one after the other.
Node* fsubr_setf() {
    Node* place = NIL;
    Node* value = NIL;
    ProtectScope keep(&place, &value);
    while (current_args != NIL) {
        place = next_arg();
        value = eval_next_form(&current_args);
        if (symbolp(place))
            assign_variable(place, value);
        else if (consp(place))
            set_place(place, value);
        else
            signal_error_at_form("bad place form");
    }
    return value;
}

// -- Definitions -----------------------------------------------------------------

// The closure captures the current environments, and a local function of the
// same name is replaced rather than the global one.
Node* define_function(Node* kind) {
    Node* name = next_arg_symbol();
    Node* lambda_list = next_arg_list();
    ProtectScope keep(&name);
    Node* closure = make_closure(name, kind, lambda_list, current_args, VarEnv, FunEnv);
    assign_function(name, closure);
    return name;
}

Node* fsubr_defun() { return define_function(SymLambda); }
Node* fsubr_defmacro() { return define_function(SymMacro); }
