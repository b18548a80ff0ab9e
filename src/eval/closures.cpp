// closures.cpp: environment lookup and assignment, dynamic bindings, lambda-list
// parsing and the application of closures.
//
// Frames on the cell stack. The frames and binding pairs that a closure call
// and the binding forms (LET, LET*, PROG, PROG*, DO, DO*, DOLIST, DOTIMES) make
// are cells of the cell stack (memory.h), given back when the call or form
// returns; a jump gives them back by putting back the CellTop its frame saved.
// FunEnv frames (FLET, LABELS, MACROLET), object frames and the method frames
// of SEND, and DynBindings stay in the heap.
//
// A frame that could outlive its call, or be reached from the heap, moves to the
// heap first: settle_var_env copies every stack cell of VarEnv's chain (the frame
// links, the frames and their pairs) into new conses and makes VarEnv the copy.
// The escape paths, each of which settles before it keeps VarEnv:
//  - make_closure, for every closure made while frames are live: FUNCTION and
//    LAMBDA, DEFUN and DEFMACRO inside a call or in a break loop (which
//    evaluates in the environment of the failed form), FLET, LABELS and
//    MACROLET, a lambda or macro expression in function position;
//  - run_eval_hook, whose (VarEnv . FunEnv) pair goes to the *EVALHOOK*
//    function and may be kept in a global or handed to EVALHOOK.
// Nothing else stores VarEnv or a binding pair into a node or returns it as a
// value: SETQ and SETF change a pair found through VarEnv; EVALHOOK installs an
// environment that came from the heap; SEND builds its method's frames in the
// heap; SAVE writes the nodes of the Segments only, and no node refers to a cell.
//
// Binding pairs are shared, not copied twice: the running code and a closure must
// see each other's assignments. So a moved link cell of the chain becomes a
// forwarding mark (type FREE, its car the copy), and these invariants hold:
//  1. no heap node refers to a cell (the collector's check in the test builds);
//  2. VarEnv never refers to a moved cell, and so neither does any chain reached
//     from it: a chain that holds a cell made before some live frame F of the
//     chain holds F too (frames nest; a new link points at the VarEnv of its
//     time, and a closure's or a hook's environment has no cells at all), so
//     settling moves a cell only together with every live link above it;
//  3. every place that puts a saved VarEnv back (the end of a call or binding
//     form, a jump, EVALHOOK, SEND) passes it through live_var_env, which
//     follows the mark. A parallel LET, PROG or DO links its new frame to VarEnv
//     only once the init forms have run, as these may settle the outer frames.
// Once settled, the call's bindings are all in the heap: later bindings of the
// same frame (&aux after a default form that made a closure, LET* after an init
// form that did) go to the heap copy, as bind_variable binds into heap conses
// whenever VarEnv is one.
#include "eval/closures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors/errors.h"
#include "eval/analyse.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

static bool no_object_var_lookup(Node*, Node*, Node**) { return false; }
static bool no_object_var_assign(Node*, Node*, Node*) { return false; }
static ObjectVarLookup object_var_lookup = no_object_var_lookup;
static ObjectVarAssign object_var_assign = no_object_var_assign;

void set_object_frame_routines(ObjectVarLookup lookup, ObjectVarAssign assign) {
    object_var_lookup = lookup;
    object_var_assign = assign;
}

// The binding pair of symbol in a frame list, or NIL.
static inline Node* find_binding(Node* frame, Node* symbol) {
    for (; consp(frame); frame = cdr(frame)) {
        Node* pair = car(frame);
        if (consp(pair) && car(pair) == symbol) return pair;
    }
    return NIL;
}

// The search of VarEnv's frames for the innermost binding of symbol, the one walk
// that every lookup and assignment takes; each says what it does where the walk
// stops. at_pair (pair) answers for the binding pair found; at_global () when no
// frame binds symbol. At an object frame, at_object (frame, &answer) answers true
// with the answer, or false to go on to the next frame. The symbol's reference
// is compared before the pair's type: most pairs the walk passes differ in the
// symbol. Inlined with its actions, so that a lookup through binding frames alone
// calls nothing and saves no registers.
template <typename AtPair, typename AtObject, typename AtGlobal>
[[gnu::always_inline]] static inline Node* search_var_env(Node* symbol, AtPair at_pair, AtObject at_object,
                                                          AtGlobal at_global) {
    const Ref key = ref_of(symbol);   // a symbol, never NIL
    for (Node* frames = VarEnv; consp(frames); frames = cdr(frames)) {
        Node* frame = car(frames);
        if (!consp(frame)) continue;   // an empty frame
        Node* first = car(frame);
        if (is_type(first, OBJECT)) {
            Node* answer;
            if (at_object(frame, &answer)) return answer;
            continue;
        }
        for (;;) {
            if (first && first->a == key && first->type == CONS) return at_pair(first);
            frame = cdr(frame);
            if (!consp(frame)) break;
            first = car(frame);
        }
    }
    return at_global();
}

// The value of the innermost binding of symbol, else its global value; signals
// nothing.
static inline Node* variable_value(Node* symbol) {
    return search_var_env(
        symbol, [](Node* pair) { return cdr(pair); },
        [symbol](Node* frame, Node** value) { return object_var_lookup(frame, symbol, value); },
        [symbol] { return symbol_value(symbol); });
}

// The unbound case, apart so that the lookup itself keeps nothing in memory.
[[gnu::noinline]] static Node* lookup_unbound_variable(Node* symbol) {
    ProtectScope keep(&symbol);
    for (;;) {
        signal_continuable_error("try evaluating symbol again", "unbound variable", symbol);
        Node* result = variable_value(symbol);
        if (result != UnboundMarker) return result;
    }
}

// lookup_variable from the first object frame of VarEnv on, the search begun
// again from VarEnv (the frames before hold no binding of symbol). Apart, so that
// the lookup through binding frames alone calls nothing and saves no registers.
[[gnu::noinline]] static Node* lookup_variable_past_object_frame(Node* symbol) {
    Node* result = variable_value(symbol);
    if (result != UnboundMarker) return result;
    return lookup_unbound_variable(symbol);
}

// A binding or a global value may hold the unbound mark.
static inline Node* bound_value(Node* symbol, Node* value) {
    if (value != UnboundMarker) [[likely]]
        return value;
    return lookup_unbound_variable(symbol);
}

Node* lookup_variable(Node* symbol) {
    return search_var_env(
        symbol, [symbol](Node* pair) { return bound_value(symbol, cdr(pair)); },
        [symbol](Node*, Node** value) {
            *value = lookup_variable_past_object_frame(symbol);
            return true;
        },
        [symbol] { return bound_value(symbol, symbol_value(symbol)); });
}

// assign_variable from VarEnv when its chain holds an object frame, apart as
// lookup_variable_past_object_frame is.
[[gnu::noinline]] static void assign_variable_past_object_frame(Node* symbol, Node* value) {
    search_var_env(
        symbol,
        [value](Node* pair) {
            set_cdr(pair, value);
            return NIL;
        },
        [symbol, value](Node* frame, Node** answer) {
            *answer = NIL;
            return object_var_assign(frame, symbol, value);
        },
        [symbol, value] {
            set_symbol_value(symbol, value);
            return NIL;
        });
}

void assign_variable(Node* symbol, Node* value) {
    search_var_env(
        symbol,
        [value](Node* pair) {
            set_cdr(pair, value);
            return NIL;
        },
        [symbol, value](Node*, Node** answer) {
            assign_variable_past_object_frame(symbol, value);
            *answer = NIL;
            return true;
        },
        [symbol, value] {
            set_symbol_value(symbol, value);
            return NIL;
        });
}

// The innermost FunEnv binding of symbol, else its global function; signals nothing.
static inline Node* function_value(Node* symbol) {
    for (Node* frames = FunEnv; consp(frames); frames = cdr(frames))
        if (Node* pair = find_binding(car(frames), symbol)) return cdr(pair);
    return symbol_function(symbol);
}

[[gnu::noinline]] static Node* lookup_unbound_function(Node* symbol) {
    ProtectScope keep(&symbol);
    for (;;) {
        signal_continuable_error("try evaluating symbol again", "unbound function", symbol);
        Node* result = function_value(symbol);
        if (result != UnboundMarker) return result;
    }
}

Node* lookup_function(Node* symbol) {
    Node* result = function_value(symbol);
    if (result != UnboundMarker) [[likely]]
        return result;
    return lookup_unbound_function(symbol);
}

void assign_function(Node* symbol, Node* value) {
    for (Node* frames = FunEnv; consp(frames); frames = cdr(frames)) {
        if (Node* pair = find_binding(car(frames), symbol)) {
            set_cdr(pair, value);
            return;
        }
    }
    set_symbol_function(symbol, value);
}

[[gnu::always_inline]] static inline void push_binding(Node* env, Node* symbol, Node* value) {
    push_binding_refs(env, ref_of(symbol), ref_of(value));
}

void bind_variable(Node* symbol, Node* value) {
    if (is_stack_cell(VarEnv)) {
        push_binding(VarEnv, symbol, value);
        return;
    }
    Node* pair = new_cons(symbol, value);
    set_car(VarEnv, new_cons(pair, car(VarEnv)));
}

void bind_each(Node* list, Node* env, bool sequential) {
    Node* value = NIL;
    ProtectScope keep(&list, &value);
    for (Node* cell : polled_walk(&list)) {
        Node* binding = car(cell);
        Node* symbol;
        if (symbolp(binding)) {
            symbol = binding;
            value = NIL;
        } else if (consp(binding)) {
            // (X) has no init form: "too few arguments". Elements after the
            // init form (the step form of DO) are left alone here.
            symbol = pop_form(SYMBOL, &binding);
            value = eval_next_form(&binding);
        } else {
            signal_error_at_form("bad binding");
        }
        if (sequential)
            bind_variable(symbol, value);
        else
            bind_in_frame(env, symbol, value);
    }
}

void bind_in_frame(Node* env, Node* symbol, Node* value) { push_binding(env, symbol, value); }

// The frame list with its stack cells and their pairs copied to the heap; the
// tail from the first heap cell on is shared. The stack cells stay in use, so
// they keep the symbols and values alive meanwhile.
static Node* copy_frame(Node* frame) {
    return copy_stack_cells_by(frame, [](Node* pair) {
        return is_stack_cell(pair) ? new_cons(car(pair), cdr(pair)) : pair;
    });
}

// Top-down: each link's copy is made and linked below the one before, and the
// stack link becomes a forwarding mark at once, so a collection meanwhile keeps
// the copies (a cell in use has its car marked) and VarEnv, the first copy, never
// names a moved cell. The last copy takes the heap tail of the chain.
Node* settle_var_env() {
    if (!is_stack_cell(VarEnv)) return VarEnv;
    Node* frame = NIL;
    ProtectScope keep(&frame);
    Node* last = NIL;   // the newest copy; reachable from VarEnv
    Node* link = VarEnv;
    for (; is_stack_cell(link); link = cdr(link)) {
        frame = copy_frame(car(link));
        Node* copy = new_cons(frame, NIL);
        if (last)
            set_cdr(last, copy);
        else
            VarEnv = copy;
        last = copy;
        link->type = FREE;   // moved: its car is the copy; its cdr still leads on
        set_car(link, copy);
    }
    set_cdr(last, link);
    return VarEnv;
}

void bind_dynamic(Node* symbol) {
    Node* pair = new_cons(symbol, symbol_value(symbol));
    DynBindings = new_cons(pair, DynBindings);
}

void unbind_dynamic(Node* saved) {
    while (DynBindings != saved && consp(DynBindings)) {
        Node* pair = car(DynBindings);
        set_symbol_value(car(pair), cdr(pair));
        DynBindings = cdr(DynBindings);
    }
}

#ifdef KLYVE_CHECK_CELLS
// Run with the collector's root markers in the test builds: VarEnv's chain holds
// no moved link, and the cells of its frames are all in use.
void check_var_env_cells(void (*)(Node*)) {
    for (Node* link = VarEnv; is_stack_cell(link); link = cdr(link)) {
        if (link->type != CONS || link >= CellTop) {
            std::fputs("VarEnv holds a moved or given-back cell\n", stderr);
            std::abort();
        }
        for (Node* cell = car(link); is_stack_cell(cell); cell = cdr(cell))
            if (cell >= CellTop || !is_stack_cell(car(cell)) || car(cell) >= CellTop) {
                std::fputs("a frame of VarEnv holds a given-back cell\n", stderr);
                std::abort();
            }
    }
}
#endif

// -- Lambda lists --------------------------------------------------------------

[[noreturn]] static void bad_lambda_list() { signal_error_at_form("bad formal argument list"); }

// A lambda list that comes back on itself (built with RPLACD) would be parsed
// without end, each element allocating: it is rejected first.
static bool circular_list(Node* list) {
    Node* slow = list;
    for (Node* fast = list; consp(fast) && consp(cdr(fast));) {
        fast = cdr(cdr(fast));
        slow = cdr(slow);
        if (fast == slow) return true;
    }
    return false;
}

static bool lambda_keyword(const Node* n) {
    return n == LambdaOptional || n == LambdaRest || n == LambdaKey || n == LambdaAux ||
           n == LambdaAllowOtherKeys;
}

// A section ends at NIL, a non-CONS, or an element that is NIL or a lambda keyword.
static bool section_ends(const Node* list) {
    return !consp(list) || car(list) == NIL || lambda_keyword(car(list));
}

static bool named_symbol(const Node* n) { return symbolp(n); }   // NIL is never a symbol node

// A default or init form and an optional supplied-p symbol from an entry's tail.
static void parse_entry_tail(Node* tail, Node** init, Node** supplied) {
    *init = NIL;
    *supplied = NIL;
    if (tail == NIL) return;
    if (!consp(tail)) bad_lambda_list();
    *init = car(tail);
    Node* more = cdr(tail);
    if (more == NIL) return;
    if (!consp(more) || !named_symbol(car(more))) bad_lambda_list();
    *supplied = car(more);
}

// The keyword ":NAME" for a plain-symbol key entry NAME.
static Node* keyword_for(Node* symbol) {
    static char name[MAX_STRING_LENGTH + 2];
    name[0] = ':';
    std::strncpy(name + 1, symbol_name(symbol), sizeof name - 2);
    name[sizeof name - 1] = '\0';
    return intern_symbol(name);
}

// The section parsers. Each takes the lambda list at the section's first entry,
// stores the list of its entries in the closure's slot and returns the lambda
// list after the section. The entries are parts of the lambda list and the
// closure is kept by make_closure; the list being built is kept protected, and
// each new entry by the new_cons it is handed to.

static Node* parse_required(Node* closure, Node* list) {
    Node* entries = NIL;
    ProtectScope keep(&entries);
    ListBuilder built(&entries);
    for (; !section_ends(list); list = cdr(list)) {
        if (!named_symbol(car(list))) bad_lambda_list();
        built.append(car(list));
    }
    vector_set(closure, CLOSURE_REQUIRED, entries);
    return list;
}

// SYMBOL or (SYMBOL [DEFAULT [SUPPLIED-P]]), kept as (symbol default supplied-p).
static Node* parse_optional(Node* closure, Node* list) {
    Node* entries = NIL;
    ProtectScope keep(&entries);
    ListBuilder built(&entries);
    for (; !section_ends(list); list = cdr(list)) {
        Node* e = car(list);
        Node *symbol, *init, *supplied;
        if (symbolp(e)) {
            symbol = e;
            init = supplied = NIL;
        } else if (consp(e)) {
            symbol = car(e);
            parse_entry_tail(cdr(e), &init, &supplied);
            if (!named_symbol(symbol)) bad_lambda_list();
        } else {
            bad_lambda_list();
        }
        built.append(new_cons(symbol, new_cons(init, new_cons(supplied, NIL))));
    }
    vector_set(closure, CLOSURE_OPTIONAL, entries);
    return list;
}

// Exactly one symbol.
static Node* parse_rest(Node* closure, Node* list) {
    if (!consp(list) || car(list) == NIL || lambda_keyword(car(list)) || !symbolp(car(list)))
        bad_lambda_list();
    vector_set(closure, CLOSURE_REST, car(list));
    return cdr(list);
}

// SYMBOL or (HEAD [DEFAULT [SUPPLIED-P]]), HEAD being SYMBOL or (KEYWORD SYMBOL),
// kept as (keyword symbol default supplied-p); a plain SYMBOL takes the keyword
// :SYMBOL.
static Node* parse_keys(Node* closure, Node* list) {
    Node* entries = NIL;
    ProtectScope keep(&entries);
    ListBuilder built(&entries);
    for (; !section_ends(list); list = cdr(list)) {
        Node* e = car(list);
        Node *head, *init, *supplied, *keyword, *variable;
        if (symbolp(e)) {
            head = e;
            init = supplied = NIL;
        } else if (consp(e)) {
            head = car(e);
            parse_entry_tail(cdr(e), &init, &supplied);
        } else {
            bad_lambda_list();
        }
        if (consp(head)) {
            keyword = car(head);
            if (!named_symbol(keyword)) bad_lambda_list();
            Node* v = cdr(head);
            if (v != NIL && !consp(v)) bad_lambda_list();
            variable = consp(v) ? car(v) : NIL;
            if (!named_symbol(variable)) bad_lambda_list();
        } else {
            variable = head;
            if (!named_symbol(variable)) bad_lambda_list();
            keyword = keyword_for(variable);   // interned, so it stays alive
        }
        built.append(
            new_cons(keyword, new_cons(variable, new_cons(init, new_cons(supplied, NIL)))));
    }
    vector_set(closure, CLOSURE_KEYS, entries);
    return list;
}

// SYMBOL or (SYMBOL [INIT]), kept as (symbol init).
static Node* parse_aux(Node* closure, Node* list) {
    Node* entries = NIL;
    ProtectScope keep(&entries);
    ListBuilder built(&entries);
    for (; !section_ends(list); list = cdr(list)) {
        Node* e = car(list);
        Node *symbol, *init = NIL;
        if (symbolp(e)) {
            symbol = e;
        } else if (consp(e)) {
            symbol = car(e);
            Node* rest = cdr(e);
            if (rest != NIL) {
                if (!consp(rest)) bad_lambda_list();
                init = car(rest);
            }
            if (!named_symbol(symbol)) bad_lambda_list();
        } else {
            bad_lambda_list();
        }
        built.append(new_cons(symbol, new_cons(init, NIL)));
    }
    vector_set(closure, CLOSURE_AUX, entries);
    return list;
}

static bool at_keyword(Node* list, const Node* keyword) {
    return consp(list) && car(list) == keyword;
}

// The sections come in this order, each one optional; whatever is left over (a
// section out of order, a dotted end) is rejected.
Node* make_closure(Node* name, Node* kind, Node* lambda_list, Node* body, Node* env, Node* fenv) {
    if (is_stack_cell(env)) env = settle_var_env();   // env is VarEnv: the closure keeps it
    Node* closure = NIL;
    ProtectScope keep(&name, &kind, &lambda_list, &body, &env, &fenv, &closure);
    closure = new_closure(name, kind, env, fenv);
    vector_set(closure, CLOSURE_LAMBDA_LIST, lambda_list);
    vector_set(closure, CLOSURE_BODY, body);
    if (circular_list(lambda_list)) bad_lambda_list();
    Node* list = parse_required(closure, lambda_list);   // a tail of lambda_list, which is protected
    if (at_keyword(list, LambdaOptional)) list = parse_optional(closure, cdr(list));
    if (at_keyword(list, LambdaRest)) list = parse_rest(closure, cdr(list));
    if (at_keyword(list, LambdaKey)) list = parse_keys(closure, cdr(list));
    if (at_keyword(list, LambdaAllowOtherKeys)) list = cdr(list);
    if (at_keyword(list, LambdaAux)) list = parse_aux(closure, cdr(list));
    if (list != NIL) bad_lambda_list();
    return closure;
}

// -- Application -----------------------------------------------------------------

static Node* eval_default(Node* form) { return form == NIL ? NIL : eval_form(form); }

void bind_arguments(Node* closure, Node* args) {
    Node* value = NIL;
    Node* keys = args;
    ProtectScope keep(&closure, &args, &value, &keys);
    FunEnv = closure_slot(closure, CLOSURE_FENV);

    for (Node* p = closure_slot(closure, CLOSURE_REQUIRED); consp(p); p = cdr(p)) {
        if (!consp(args)) signal_error_at_form("too few arguments");
        bind_variable(car(p), car(args));
        args = cdr(args);
    }
    for (Node* p = closure_slot(closure, CLOSURE_OPTIONAL); consp(p); p = cdr(p)) {
        Node* e = car(p);   // (symbol default supplied-p)
        Node* supplied = car(cdr(cdr(e)));
        if (consp(args)) {
            bind_variable(car(e), car(args));
            if (supplied) bind_variable(supplied, T);
            args = cdr(args);
        } else {
            value = eval_default(car(cdr(e)));
            bind_variable(car(e), value);
            if (supplied) bind_variable(supplied, NIL);
        }
    }
    keys = args;
    if (Node* rest = closure_slot(closure, CLOSURE_REST)) {
        // The rest list outlives the call: argument cells are copied to the heap.
        if (is_stack_cell(args)) args = copy_stack_cells(args);
        bind_variable(rest, args);
        args = NIL;
    }
    if (Node* p = closure_slot(closure, CLOSURE_KEYS)) {
        for (; consp(p); p = cdr(p)) {
            Node* e = car(p);   // (keyword symbol default supplied-p)
            Node* keyword = car(e);
            Node* symbol = car(cdr(e));
            Node* supplied = car(cdr(cdr(cdr(e))));
            bool found = false;
            // A circular argument list (from APPLY) ends too.
            for (Node* q : quiet_pairs(keys)) {
                if (!symbolp(car(q)) || !consp(cdr(q)))
                    signal_error("expecting a keyword/value pair", q);
                if (car(q) == keyword) {
                    value = car(cdr(q));
                    found = true;
                    break;
                }
            }
            if (!found) value = eval_default(car(cdr(cdr(e))));
            bind_variable(symbol, value);
            if (supplied) bind_variable(supplied, found ? T : NIL);
        }
        args = NIL;
    }
    for (Node* p = closure_slot(closure, CLOSURE_AUX); consp(p); p = cdr(p)) {
        Node* e = car(p);   // (symbol init)
        value = eval_default(car(cdr(e)));
        bind_variable(car(e), value);
    }
    if (args != NIL) signal_error_at_form("too many arguments");
}

Node* apply_closure(Node* closure, Node* args) {
    ProtectScope keep(&closure, &args);
    return apply_closure_kept(closure, args);
}

// A named closure's call (DEFUN, DEFMACRO) is a block that RETURN-FROM can leave.
// Its BlockFrame is begun before the arguments are bound, so that the caller's
// VarEnv, FunEnv and CellTop, which the call puts back, are the frame's own saved
// state, kept by it; the frame takes no jump until the arguments are bound (a
// RETURN-FROM in a default form, or in a break loop over a binding error, goes
// past it, to the blocks outside). The setjmp sits in this routine's own native
// frame; the body's walk is the frame's, a root (a form may cut the list).
[[gnu::noinline]] static Node* apply_named_closure(Node* closure, Node* args) {
    BlockFrame frame;
    begin_context(&frame, 0, NIL);
    begin_closure_call(closure, args);
    frame.walk = vector_data(closure)[CLOSURE_BODY];
    Node* value = NIL;
    if (__builtin_setjmp(frame.resume) == 0) {
        frame.tag = vector_data(closure)[CLOSURE_NAME];
        frame.kinds = CTX_RETURN | CTX_BLOCK_FRAME;
        value = eval_closure_body(&frame.walk);
    } else {
        value = ExitValue;   // a RETURN-FROM landed here
    }
    end_context(&frame);
    put_back_frame_state<FUN_ENV | CELL_TOP>(deref(frame.saved_var_env), deref(frame.saved_fun_env),
                                             deref(frame.saved_cell_top));
    return value;
}

// An unnamed closure's call. The call's frame and pairs are cells, given back on
// return (a jump gives them back too); a closure made in the body moves them to
// the heap first.
[[gnu::noinline]] static Node* apply_unnamed_closure(Node* closure, Node* args) {
    FrameState<FUN_ENV | CELL_TOP> state;
    Node* body = NIL;
    ProtectScope keep(&body);
    begin_closure_call(closure, args);
    body = closure_slot(closure, CLOSURE_BODY);
    Node* value = eval_closure_body(&body);
    state.put_back();
    return value;
}

Node* apply_closure_kept(Node* closure, Node* args) {
    if (closure_slot(closure, CLOSURE_NAME) != NIL) return apply_named_closure(closure, args);
    return apply_unnamed_closure(closure, args);
}
