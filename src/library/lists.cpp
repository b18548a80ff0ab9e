// lists.cpp: the list built-ins: CAR, CDR and the CxxR paths, the list
// builders, the searches with their :TEST / :TEST-NOT choice, the map family,
// and the destructive RPLACA, RPLACD, NCONC and DELETE.
//
// Every walk follows a chain while it is a CONS and stops silently at NIL or
// any other atom. The walks down a list are polled walks (memory/walk.h) and
// the loops over the arguments take a step of the poll ration at each, so that
// a circular list can still be broken off with the break keys. Lists are built
// front to back through a tail pointer; the head is protected and the tail,
// being reachable from it, needs nothing. A test, a mapped function or the
// break loop a poll opens is arbitrary Lisp code that may collect and may even
// change the lists being walked, so the walking position and every fetched
// argument still needed after a call stay on the EvalStack.
#include "errors/errors.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "platform/console.h"
#include "platform/stacks.h"
#include "symbols/builtins.h"
#include "symbols/symbols.h"

// -- Taking lists apart ------------------------------------------------------

Node* subr_car() {
    Node* list = next_arg_list();
    last_arg();
    return list ? car(list) : NIL;
}

Node* subr_cdr() {
    Node* list = next_arg_list();
    last_arg();
    return list ? cdr(list) : NIL;
}

// The path is written as in the name (CADDR is "add") and applied from its
// last letter to its first. NIL met on the way gives NIL; any other atom is
// an error that names the calling form.
static Node* cxr_engine(const char* path) {
    Node* value = next_arg_list();
    last_arg();
    int i = 0;
    while (path[i]) i++;
    while (i > 0 && consp(value)) {
        i--;
        value = path[i] == 'a' ? car(value) : cdr(value);
    }
    if (i > 0 && value != NIL) signal_error_at_form("bad argument");
    return value;
}

Node* subr_caar() { return cxr_engine("aa"); }
Node* subr_cadr() { return cxr_engine("ad"); }
Node* subr_cdar() { return cxr_engine("da"); }
Node* subr_cddr() { return cxr_engine("dd"); }
Node* subr_caaar() { return cxr_engine("aaa"); }
Node* subr_caadr() { return cxr_engine("aad"); }
Node* subr_cadar() { return cxr_engine("ada"); }
Node* subr_caddr() { return cxr_engine("add"); }
Node* subr_cdaar() { return cxr_engine("daa"); }
Node* subr_cdadr() { return cxr_engine("dad"); }
Node* subr_cddar() { return cxr_engine("dda"); }
Node* subr_cdddr() { return cxr_engine("ddd"); }
Node* subr_caaaar() { return cxr_engine("aaaa"); }
Node* subr_caaadr() { return cxr_engine("aaad"); }
Node* subr_caadar() { return cxr_engine("aada"); }
Node* subr_caaddr() { return cxr_engine("aadd"); }
Node* subr_cadaar() { return cxr_engine("adaa"); }
Node* subr_cadadr() { return cxr_engine("adad"); }
Node* subr_caddar() { return cxr_engine("adda"); }
Node* subr_cadddr() { return cxr_engine("addd"); }
Node* subr_cdaaar() { return cxr_engine("daaa"); }
Node* subr_cdaadr() { return cxr_engine("daad"); }
Node* subr_cdadar() { return cxr_engine("dada"); }
Node* subr_cdaddr() { return cxr_engine("dadd"); }
Node* subr_cddaar() { return cxr_engine("ddaa"); }
Node* subr_cddadr() { return cxr_engine("ddad"); }
Node* subr_cdddar() { return cxr_engine("ddda"); }
Node* subr_cddddr() { return cxr_engine("dddd"); }

// The last cons of a list; for a dotted list the atom that ends it.
Node* subr_last() {
    Node* list = next_arg_list();
    last_arg();
    ProtectScope keep(&list);
    // A circular list never ends: the walk polls, so the break keys reach it.
    for (Node* cell : polled_walk(&list))
        if (cdr(cell) == NIL) break;
    return list;
}

// NTH and NTHCDR. The index is the low 16 bits of the fixnum, read as signed.
static Node* nth_engine(bool take_car) {
    Node* index = next_arg_fixnum();
    Node* list = next_arg_cons();
    last_arg();
    int n = static_cast<int16_t>(fixnum_value(index));
    if (n < 0) signal_error_at_form("bad argument");
    while (consp(list) && --n >= 0) list = cdr(list);
    if (take_car && consp(list)) return car(list);
    return list;
}

Node* subr_nth() { return nth_engine(true); }
Node* subr_nthcdr() { return nth_engine(false); }

// Lists count their conses (not a dotted tail), strings their characters,
// vectors their elements.
Node* subr_length() {
    Node* arg = next_arg();
    last_arg();
    int32_t count = 0;
    ProtectScope keep(&arg);
    if (arg == NIL || consp(arg)) {
        for ([[maybe_unused]] Node* cell : polled_walk(&arg)) count++;   // a circular list polls
    } else if (stringp(arg)) {
        count = string_length(arg) > 0 ? string_length(arg) - 1 : 0;
    } else if (is_type(arg, ARRAY)) {
        count = vector_size(arg);
    } else {
        bad_arg_type(arg);
    }
    return new_fixnum(count);
}

// -- Building lists ------------------------------------------------------------

Node* subr_cons() {
    Node* a = next_arg();
    Node* b = next_arg();
    last_arg();
    return new_cons(a, b);
}

// The arguments are consumed off current_args, which keeps the rest alive.
Node* subr_list() {
    Node* head = NIL;
    ListBuilder built(&head);
    ProtectScope keep(&head);
    while (consp(current_args)) {
        poll_step();
        built.append(next_arg());
    }
    return head;
}

// Every argument is copied, the last one too; atoms, and the atom ending a
// dotted argument, add nothing. current_args is left in place as a root.
Node* subr_append() {
    Node* head = NIL;
    ListBuilder built(&head);
    Node* rest = current_args;
    Node* p = NIL;
    ProtectScope keep(&head, &rest, &p);
    for (Node* arg : polled_walk(&rest)) {
        p = car(arg);
        for (Node* cell : polled_walk(&p)) built.append(car(cell));
    }
    return head;
}

Node* subr_reverse() {
    Node* list = next_arg_list();
    last_arg();
    Node* result = NIL;
    ProtectScope keep(&list, &result);
    for (Node* cell : polled_walk(&list)) result = new_cons(car(cell), result);
    return result;
}

// -- Searches under a test ------------------------------------------------------
// The test is applied as (test x y) with the item or the subtree as x; an
// element matches when the test's truth equals the sense.

static bool matches(const KeywordTest& test, Node* x, Node* y) {
    return apply_test(x, y, test.fun) == test.sense;
}

// The first tail whose car matches the item.
Node* subr_member() {
    Node* item = next_arg();
    Node* list = next_arg_list();
    KeywordTest test = get_test_arg();
    ProtectScope keep(&item, &list, &test.fun);
    for (Node* cell : polled_walk(&list))
        if (matches(test, item, car(cell))) return cell;
    return NIL;
}

// The first element that is a cons whose car matches; other elements are skipped.
Node* subr_assoc() {
    Node* item = next_arg();
    Node* list = next_arg_list();
    KeywordTest test = get_test_arg();
    Node* element = NIL;
    ProtectScope keep(&item, &list, &test.fun, &element);
    for (Node* cell : polled_walk(&list)) {   // elements that are no conses take no test
        element = car(cell);
        if (consp(element) && matches(test, item, car(element))) return element;
    }
    return NIL;
}

// A fresh list of the elements that do not match; a dotted tail is dropped.
Node* subr_remove() {
    Node* item = next_arg();
    Node* list = next_arg_list();
    KeywordTest test = get_test_arg();
    Node* head = NIL;
    ListBuilder built(&head);
    Node* element = NIL;
    ProtectScope keep(&item, &list, &test.fun, &head, &element);
    for (Node* cell : polled_walk(&list)) {
        element = car(cell);
        if (!matches(test, item, element)) built.append(element);
    }
    return head;
}

// Matching leading conses are skipped untouched; later matches are unlinked
// from the cons before them. The caller must use the value returned.
Node* subr_delete() {
    Node* item = next_arg();
    Node* list = next_arg_list();
    KeywordTest test = get_test_arg();
    Node* prev = NIL;
    Node* p = NIL;
    ProtectScope keep(&item, &list, &test.fun, &prev, &p);
    for (Node* cell : polled_walk(&list))
        if (!matches(test, item, car(cell))) break;
    if (!consp(list)) return list;
    prev = list;
    p = cdr(list);
    for (Node* cell : polled_walk(&p)) {
        if (matches(test, item, car(cell))) {
            note_cons_change(prev);
            set_cdr(prev, cdr(cell));
        } else {
            prev = cell;
        }
    }
    return list;
}

// SUBST and SUBLIS share one tree copier. A subtree is tested whole before it
// is taken apart, the NIL and the atom that end a list included. Cars nest by
// recursion while cdrs are followed in a loop, so a long list costs no depth;
// each level holds EvalStack slots, which bounds the nesting of cars with
// "evaluation stack overflow" long before the native stack could run out.
// The order of the tests is that of a walk taking car before cdr.
struct TreeCopy {
    KeywordTest test;
    Node* replacement;   // SUBST: the new value
    Node* old;           // SUBST: what it replaces
    Node* pairs;         // SUBLIS: the (old . new) pairs
    bool by_pairs;
};

// True, with the value to put in its place, when the subtree is to be replaced.
static bool replacement_for(TreeCopy* copy, Node* subtree, Node** value) {
    if (!copy->by_pairs) {
        if (!matches(copy->test, subtree, copy->old)) return false;
        *value = copy->replacement;
        return true;
    }
    Node* pairs = copy->pairs;
    Node* pair = NIL;
    ProtectScope keep(&subtree, &pairs, &pair);
    for (Node* cell : polled_walk(&pairs)) {   // elements that are no pairs take no test
        pair = car(cell);
        if (consp(pair) && matches(copy->test, subtree, car(pair))) {
            *value = cdr(pair);
            return true;
        }
    }
    return false;
}

// The walk down the cdrs polls: SUBLIS with no pairs tests nothing, and a
// circular tree would be copied without end.
static Node* copy_tree(TreeCopy* copy, Node* tree) {
    check_native_stack();
    Node* value;
    if (replacement_for(copy, tree, &value)) return value;
    if (!consp(tree)) return tree;
    Node* head = NIL;
    ListBuilder built(&head);
    ProtectScope keep(&tree, &head);
    for (Node* cell : polled_walk(&tree)) {
        built.append(copy_tree(copy, car(cell)));
        if (replacement_for(copy, cdr(cell), &value)) {
            built.end_with(value);
            return head;
        }
    }
    built.end_with(tree);   // the atom that ends the list
    return head;
}

Node* subr_subst() {
    TreeCopy copy{};
    copy.replacement = next_arg();
    copy.old = next_arg();
    Node* tree = next_arg();
    copy.test = get_test_arg();
    ProtectScope keep(&copy.replacement, &copy.old, &copy.test.fun, &tree);
    return copy_tree(&copy, tree);
}

Node* subr_sublis() {
    TreeCopy copy{};
    copy.pairs = next_arg_list();
    copy.by_pairs = true;
    Node* tree = next_arg();
    copy.test = get_test_arg();
    ProtectScope keep(&copy.pairs, &copy.test.fun, &tree);
    return copy_tree(&copy, tree);
}

// -- Mapping -----------------------------------------------------------------------
// MAPC and MAPCAR pass the cars, MAPL and MAPLIST the tails; MAPCAR and
// MAPLIST collect the values. The list arguments go into a private list,
// last first, whose entries step down their lists; each call gets a fresh
// argument list, since the function may keep it. The mapping ends when any
// list runs out.
static Node* map_engine(bool take_cars, bool collect) {
    Node* fun = next_arg();
    Node* first = next_arg_list();
    Node* lists = NIL;
    Node* args = NIL;
    Node* result = collect ? NIL : first;
    ProtectScope keep(&fun, &lists, &args, &result);
    lists = new_cons(first, NIL);
    while (more_args()) {
        poll_step();
        lists = new_cons(next_arg_list(), lists);
    }
    ListBuilder built(&result);   // used only when collecting
    for (;;) {
        poll_step();   // a SUBR applied to a circular list evaluates nothing
        args = NIL;
        for (Node* entry = lists; consp(entry); entry = cdr(entry)) {
            Node* list = car(entry);
            if (!consp(list)) return result;
            args = new_cons(take_cars ? car(list) : list, args);
            set_car(entry, cdr(list));
        }
        Node* value = apply_function(fun, args);
        if (collect) built.append(value);
    }
}

Node* subr_mapc() { return map_engine(true, false); }
Node* subr_mapcar() { return map_engine(true, true); }
Node* subr_mapl() { return map_engine(false, false); }
Node* subr_maplist() { return map_engine(false, true); }

// -- Changing lists in place --------------------------------------------------------

Node* subr_rplaca() {
    Node* cell = next_arg_cons();
    Node* value = next_arg();
    last_arg();
    note_cons_change(cell);
    set_car(cell, value);
    return cell;
}

Node* subr_rplacd() {
    Node* cell = next_arg_cons();
    Node* value = next_arg();
    last_arg();
    note_cons_change(cell);
    set_cdr(cell, value);
    return cell;
}

// Each non-empty argument is hung on the last cons of those before it. The
// search for an argument's last cons stops if it comes back to the cons just
// linked: the argument was already part of the result (as in (NCONC X X)),
// which is now circular, and the walk would never end.
Node* subr_nconc() {
    Node* result = NIL;
    Node* last = NIL;
    Node* linked = NIL;   // reachable from result; protected for the poll's break loop
    ProtectScope keep(&result, &last, &linked);
    while (more_args()) {
        poll_step();
        Node* list = next_arg_list();
        if (list == NIL) continue;
        linked = last;
        if (result == NIL)
            result = list;
        else {
            note_cons_change(last);
            set_cdr(last, list);
        }
        last = list;
        // The walk to the last cons polls: an argument that is itself circular never ends.
        for (Node* cell : polled_walk(&last))
            if (!consp(cdr(cell)) || cdr(cell) == linked) break;
        if (cdr(last) == linked && linked != NIL) last = linked;
    }
    return result;
}
