// analyse.cpp: the analysis of closure bodies (see analyse.h).
//
// A body is analysed at its first call into a tree of ANodes, one per form, each
// holding the form it was made from. A node does what eval_form does with its
// form, in the same order and with the same effects: the poll step, the
// *EVALHOOK* test, the backtrace record of a CONS form and its level, the native
// stack check, the lookup of the function cell at the moment the plain
// evaluator looks, the argument cells, the current_args of a built-in. What it
// saves is the walk: the type dispatch, the symbol and special-form lookups of
// known heads, the argument protocol of the special forms, and the calls of
// the common FIXNUM and list built-ins, which are done in place while the
// function cell still holds the original built-in.
//
// Where the plain evaluator would act differently, a node hands its form to it
// at the point where the plain walk stands: a CONS node whose head's function
// cell no longer holds what the analysis found (a redefinition, a macro, FLET
// and its kin, which make FunEnv non-NIL), a traced call (*TRACELIST* set), and
// every node of an analysis made before a change to an analysed cons. The
// conses an analysis read carry a mark (`half`, memory.h); a built-in that
// changes one counts CodeEpoch up, and every node compares CodeEpoch with its
// analysis's own: a body changed while it runs goes on in the plain walk from
// the cell it has reached, as the plain walk would read it. Variables stay in
// VarEnv's frames, so every environment that can be seen (break loops, EVAL, the
// hook's, closures) is the plain evaluator's.
//
// An analysis made before a change is retired, not freed: code of it may still
// be running. Retired analyses are freed at the next closure body entered from
// a native frame no deeper than every analysed body that ran since, which then
// cannot be running any more. A new heap (start-up, RESTORE, a fresh world)
// drops every analysis at once: nothing of the old heap is reused.
#include "eval/analyse.h"

#include <cstdint>
#include <vector>

#include "errors/errors.h"
#include "eval/closures.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "eval/hooks.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "memory/walk.h"
#include "platform/stacks.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

#ifdef KLYVE_PLAIN_EVAL
static constexpr bool AnalysisBuilt = false;
static constexpr bool AnalysisOn = false;
void set_analysis(bool) {}
#else
static constexpr bool AnalysisBuilt = true;
static bool AnalysisOn = true;
// Off, no analysis is used again: none counts once CodeEpoch has moved.
void set_analysis(bool on) {
    AnalysisOn = on;
    CodeEpoch++;
}
#endif
bool analysis_on() { return AnalysisOn; }

namespace {

struct ANode;
using Run = Node* (*)(ANode*);

struct ANode {
    Run run;
    Node* form;          // the form, handed to the plain evaluator when needed
    uint32_t epoch;      // CodeEpoch when the analysis was made
    uint16_t builtin;    // the BuiltinTable position the head's function cell must hold
    uint16_t count;      // kids
    Node* symbol;        // the head symbol, the variable, the constant
    ANode** kids;        // the argument, clause or body forms' nodes
    Node** cells;        // the cells that hold them in the form, for the plain walk
    Node** tests;        // COND: the clause of each kid (NIL when not a CONS)
    Node* var;           // SETQ, DOTIMES, DOLIST: the variable; LET: the body list
    ANode* body;         // LET: the body's forms; the loops: their statements
    ANode* result;       // DOTIMES, DOLIST: the result form, DO: the end clause's forms
    Node* rest;          // DOTIMES, DOLIST: the header after the count or list form
    ANode* test;         // DO: the end test; DOTIMES, DOLIST: the count or list form
    ANode** steps;       // DO: each binding's step form, nullptr for none
};

// What an analysis generation holds: its nodes and arrays, the conses it marked
// and the nodes the collector must keep for it.
struct Generation {
    uint32_t epoch = 0;
    Generation* next = nullptr;   // the next retired one
    std::vector<ANode*> nodes;
    std::vector<void*> arrays;
    std::vector<Node*> held;
    std::vector<Node*> marked;
    ~Generation() {
        for (ANode* n : nodes) delete n;
        for (void* a : arrays) delete[] static_cast<char*>(a);
    }
};

// The analysed bodies, by the number their head's `half` holds. An entry counts
// while its epoch is CodeEpoch: every change of an analysed cons, every new heap
// and every generation started afresh count CodeEpoch up. The table covers every
// 16-bit number, so a body's `half` needs no bounds check; 0 and INTERIOR never
// name an entry.
struct Entry {
    Node* body;
    ANode* seq;
    uint32_t epoch;
};

constexpr uint16_t INTERIOR = 0xFFFF;   // the mark of a cons read, not a body's head
constexpr int MAX_ENTRIES = 0xFFF0;
constexpr int MAX_DEPTH = 64;           // forms nested deeper are handed over
constexpr int MAX_ITEMS = 255;          // arguments, clauses or forms of one node
constexpr size_t MAX_NODES = 1 << 18;   // a generation that grows past this starts over

// Plain pointers, with no destructor to run at the end of the process.
Generation* Current = nullptr;
Generation* Retired = nullptr;
Entry EntryTable[0x10000];
int EntryCount = 1;
uint32_t SeenHeap = 0;
uintptr_t OuterFrame = 0;   // the shallowest native frame of an analysed body since a free

// The BuiltinTable positions of the built-ins an analysis knows, by name.
struct Known {
    uint16_t quote, if_, setq, progn, and_, or_, when, unless, cond, let, let_star;
    uint16_t dotimes, dolist, loop, do_, do_star, tagbody, prog, prog_star, block, catch_, unwind_protect;
    uint16_t prog1, prog2;
    uint16_t add, sub, lt, le, num_eq, ge, gt, one_plus, one_minus, car, cdr, cons, eq, null, zerop;
};
Known K;
bool KnownSet = false;

uint16_t position_of(const char* name) {
    for (int i = 0; BuiltinTable[i].function; i++)
        if (BuiltinTable[i].name && __builtin_strcmp(BuiltinTable[i].name, name) == 0)
            return static_cast<uint16_t>(i);
    return 0xFFFF;
}

void know_builtins() {
    if (KnownSet) return;
    KnownSet = true;
    K = {position_of("QUOTE"), position_of("IF"),     position_of("SETQ"),  position_of("PROGN"),
         position_of("AND"),   position_of("OR"),     position_of("WHEN"),  position_of("UNLESS"),
         position_of("COND"),  position_of("LET"),    position_of("LET*"),
         position_of("DOTIMES"), position_of("DOLIST"), position_of("LOOP"), position_of("DO"),
         position_of("DO*"),   position_of("TAGBODY"), position_of("PROG"), position_of("PROG*"),
         position_of("BLOCK"), position_of("CATCH"),  position_of("UNWIND-PROTECT"),
         position_of("PROG1"), position_of("PROG2"),  position_of("+"),      position_of("-"),     position_of("<"),
         position_of("<="),    position_of("="),      position_of(">="),    position_of(">"),
         position_of("1+"),    position_of("1-"),     position_of("CAR"),   position_of("CDR"),
         position_of("CONS"),  position_of("EQ"),     position_of("NULL"),  position_of("ZEROP")};
}

// -- Retiring and freeing --------------------------------------------------------

void free_retired() {
    while (Generation* g = Retired) {
        Retired = g->next;
        delete g;
    }
}

void free_all() {
    delete Current;
    Current = nullptr;
    free_retired();
    EntryCount = 1;
}

// Every analysis so far stops being used: its marks go (its conses are alive,
// the collector kept them for it) and it waits, retired, until no code of it
// can be running.
void retire_current() {
    if (Current) {
        for (Node* cell : Current->marked)
            if (cell->type == CONS) cell->half = 0;
        Current->marked.clear();
        Current->next = Retired;
        Retired = Current;
        Current = nullptr;
    }
    EntryCount = 1;
}

Generation* generation() {
    if (!Current) {
        Current = new Generation;
        Current->epoch = CodeEpoch;
        EntryCount = 1;
    }
    return Current;
}

// -- Building ---------------------------------------------------------------------

int NodesLeft = 0;   // the budget of the body being analysed

void read_cell(Node* cell) {
    if (cell->half == 0) {
        cell->half = INTERIOR;
        Current->marked.push_back(cell);
    }
}

template <typename T>
T* new_array(int n) {
    T* a = reinterpret_cast<T*>(new char[sizeof(T) * (n ? n : 1)]);
    Current->arrays.push_back(a);
    return a;
}

ANode* new_anode(Run run, Node* form) {
    ANode* n = new ANode{run, form, Current->epoch, 0, 0, NIL, nullptr, nullptr, nullptr, NIL, nullptr,
                         nullptr, NIL, nullptr, nullptr};
    Current->nodes.push_back(n);
    if (form) Current->held.push_back(form);   // kept even once cut out of the code
    NodesLeft--;
    return n;
}

// The number of conses of the list (at most limit + 1), each read.
int proper_length(Node* list, int limit) {
    int n = 0;
    for (; consp(list) && n <= limit; list = cdr(list)) n++;
    return n;
}

ANode* analyse(Node* form, int depth);

// The nodes of the elements of list, n of them, and the cells holding them.
void analyse_items(ANode* node, Node* list, int n, int depth) {
    node->count = static_cast<uint16_t>(n);
    node->kids = new_array<ANode*>(n);
    node->cells = new_array<Node*>(n);
    for (int i = 0; i < n; i++, list = cdr(list)) {
        read_cell(list);
        node->cells[i] = list;
        Current->held.push_back(list);
        node->kids[i] = analyse(car(list), depth + 1);
    }
}

// -- Running ------------------------------------------------------------------------

// The walk's position: a protected local or a frame's slot.
inline Node* location_value(Node** location) { return *location; }
inline Node* location_value(Ref* location) { return deref(*location); }
inline void set_location(Node** location, Node* value) { *location = value; }
inline void set_location(Ref* location, Node* value) { *location = ref_of(value); }

template <typename Location>
Node* eval_body_plainly(Location* body) {
    Node* value = NIL;
    for (Node* rest; consp(rest = location_value(body)); set_location(body, cdr(rest)))
        value = eval_form(car(rest));
    return value;
}


// eval_form's steps before it looks at the form. A node of an analysis older
// than the last change of an analysed cons, and a CONS form whose head's
// function cell is not what the analysis found, go to the plain evaluator, as do
// traced calls and any call under lexical functions.
// The step of the poll ration and the duties' test are one decrement and one
// test, as in eval_form: with a duty set (*EVALHOOK*, *TRACELIST*) the form goes
// to the plain evaluator after the poll, which runs the hook or decides the trace.
[[gnu::noinline]] Node* form_with_duties(ANode* n) {
    if (EvalDuties & DUTY_EVAL_HOOK) return run_eval_hook(n->form);
    return eval_form_unhooked(n->form);
}

#define HOOKED(n)                                                      \
    do {                                                               \
        if (--PollCountdown <= 0) [[unlikely]] {                       \
            poll_due();                                                \
            if (EvalDuties) return form_with_duties(n);                \
        }                                                              \
    } while (0)

[[gnu::always_inline]] inline bool plain_needed(const ANode* n) {
    return CodeEpoch != n->epoch || FunEnv != NIL;
}
[[gnu::always_inline]] inline bool holds(const ANode* n, NodeType type) {
    const Node* fun = symbol_function(n->symbol);
    return fun && fun->type == type && fun->half == n->builtin;
}

#define SPECIAL_FORM_ENTRY(n)                                          \
    HOOKED(n);                                                         \
    if (plain_needed(n) || !holds(n, FSUBR)) [[unlikely]]              \
        return eval_call((n)->form);                                   \
    check_native_stack();                                              \
    push_backtrace((n)->form)

Node* run_generic(ANode* n) { return eval_form(n->form); }

Node* run_const(ANode* n) {
    HOOKED(n);
    return n->form;
}

Node* run_var(ANode* n) {
    HOOKED(n);
    return lookup_variable(n->form);
}

Node* run_quote(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    CallDepth--;
    return car(cdr(n->form));
}

// A special form's routine run on the rest of its argument forms, as the plain
// evaluator would go on with it.
Node* run_fsubr_on(uint16_t builtin, Node* rest) {
    Node* saved = current_args;
    ProtectScope keep(&saved);
    current_args = rest;
    Node* value = BuiltinTable[builtin].function();
    current_args = saved;
    return value;
}

// The plain walk of a body from the cell after `cell`: the value of its forms,
// `value` when there are none.
Node* rest_of_body(Node* cell, Node* value) {
    Node* rest = cdr(cell);
    if (!consp(rest)) return value;
    return eval_body(rest);
}

// The cell after kids[i]'s as the form held it when the node began. The plain
// walks that step past an element before they evaluate it (TAGBODY's and LOOP's
// statements, AND, OR, COND's clauses, the test of WHEN and UNLESS) go on from
// there, whatever the evaluation did to the list.
inline Node* next_of(const ANode* n, int i) { return i + 1 < n->count ? n->cells[i + 1] : NIL; }

Node* run_if(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* test = n->kids[0]->run(n->kids[0]);
    Node* value;
    if (test != NIL)
        value = n->kids[1]->run(n->kids[1]);
    else if (n->count == 3)
        value = n->kids[2]->run(n->kids[2]);
    else
        value = eval_form(NIL);   // the missing else form is evaluated too: a poll step, the hook
    CallDepth--;
    return value;
}

Node* run_progn(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* value = NIL;
    for (int i = 0; i < n->count; i++) {
        value = n->kids[i]->run(n->kids[i]);
        if (CodeEpoch != n->epoch) [[unlikely]] {
            value = rest_of_body(n->cells[i], value);
            break;
        }
    }
    CallDepth--;
    return value;
}

Node* run_and(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* value = T;
    for (int i = 0; i < n->count; i++) {
        value = n->kids[i]->run(n->kids[i]);
        if (value == NIL) break;
        if (CodeEpoch != n->epoch) [[unlikely]] {
            Node* rest = next_of(n, i);
            if (consp(rest)) value = run_fsubr_on(n->builtin, rest);
            break;
        }
    }
    CallDepth--;
    return value;
}

Node* run_or(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* value = NIL;
    for (int i = 0; i < n->count; i++) {
        value = n->kids[i]->run(n->kids[i]);
        if (value != NIL) break;
        if (CodeEpoch != n->epoch) [[unlikely]] {
            value = run_fsubr_on(n->builtin, next_of(n, i));
            break;
        }
    }
    CallDepth--;
    return value;
}

// WHEN and UNLESS: kids[0] is the test, the rest the body.
Node* run_when(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    bool when = n->builtin == K.when;
    Node* value = n->kids[0]->run(n->kids[0]);
    if (CodeEpoch != n->epoch) [[unlikely]] {
        Node* rest = next_of(n, 0);
        if (when ? value != NIL && consp(rest) : value == NIL) value = consp(rest) ? eval_body(rest) : NIL;
        CallDepth--;
        return value;
    }
    if (when ? value != NIL && n->count > 1 : value == NIL) {
        value = NIL;
        for (int i = 1; i < n->count; i++) {
            value = n->kids[i]->run(n->kids[i]);
            if (CodeEpoch != n->epoch) [[unlikely]] {
                value = rest_of_body(n->cells[i], value);
                break;
            }
        }
    }
    CallDepth--;
    return value;
}

// COND: kids are the clauses (nullptr for a clause that is not a CONS), each
// with its forms as kids, the test first; tests[i] is the clause itself.
Node* run_cond(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* value = NIL;
    for (int i = 0; i < n->count; i++) {
        ANode* clause = n->kids[i];
        if (!clause) {
            poll_step();
        } else {
            value = clause->kids[0]->run(clause->kids[0]);
            if (CodeEpoch != n->epoch) [[unlikely]] {
                Node* form = n->tests[i];   // the clause, as the plain walk read it
                if (value != NIL) {
                    if (consp(cdr(form))) value = eval_body(cdr(form));
                } else {
                    value = run_fsubr_on(n->builtin, next_of(n, i));
                }
                CallDepth--;
                return value;
            }
            if (value != NIL) {
                for (int j = 1; j < clause->count; j++) {
                    value = clause->kids[j]->run(clause->kids[j]);
                    if (CodeEpoch != n->epoch) [[unlikely]] {
                        value = rest_of_body(clause->cells[j], value);
                        break;
                    }
                }
                CallDepth--;
                return value;
            }
        }
        if (CodeEpoch != n->epoch) [[unlikely]] {
            value = run_fsubr_on(n->builtin, next_of(n, i));
            CallDepth--;
            return value;
        }
    }
    CallDepth--;
    return NIL;
}

Node* run_setq(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* value = n->kids[0]->run(n->kids[0]);
    assign_variable(n->var, value);   // the pair was the last: the plain SETQ read past it first
    CallDepth--;
    return value;
}

// LET and LET*: the bindings' init nodes (nullptr for a plain symbol) and
// symbols, in the binding list's cells; the body's nodes in `body`. The frame is
// made and filled as the plain LET does it, with the same poll steps. Once an
// analysed cons has changed, the binding list goes on from the cell reached,
// and the body from its first cell, as the plain walk reads them (bind_each).
// The bindings of n (LET, LET*, DO, DO*) made into the frame env.
void bind_with_nodes(ANode* n, Node* env, bool sequential) {
    if (sequential) {
        set_cdr(env, VarEnv);
        VarEnv = env;
    }
    for (int i = 0; i < n->count; i++) {
        poll_step();
        if (CodeEpoch != n->epoch) [[unlikely]] {
            // the step for this cell is taken: the walk goes on from the binding itself
            Node* binding = car(n->cells[i]);
            Node* symbol;
            Node* value = NIL;
            if (symbolp(binding)) {
                symbol = binding;
            } else if (consp(binding)) {
                symbol = pop_form(SYMBOL, &binding);
                value = eval_next_form(&binding);
            } else {
                signal_error_at_form("bad binding");
            }
            if (sequential)
                bind_variable(symbol, value);
            else
                bind_in_frame(env, symbol, value);
            bind_each(cdr(n->cells[i]), env, sequential);
            break;
        }
        ANode* init = n->kids[i];
        Node* value = init ? init->run(init) : NIL;
        if (sequential)
            bind_variable(n->tests[i], value);
        else
            bind_in_frame(env, n->tests[i], value);
        if (CodeEpoch != n->epoch) [[unlikely]] {
            bind_each(cdr(n->cells[i]), env, sequential);
            break;
        }
    }
    if (!sequential) {
        set_cdr(env, VarEnv);
        VarEnv = env;
    }
}

Node* run_let(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    FrameState<CELL_TOP> state;
    bind_with_nodes(n, push_var_frame(NIL), n->builtin == K.let_star);
    Node* value = NIL;
    ANode* body = n->body;
    if (CodeEpoch != n->epoch) [[unlikely]] {
        value = eval_body(n->var);
    } else {
        for (int i = 0; i < body->count; i++) {
            value = body->kids[i]->run(body->kids[i]);
            if (CodeEpoch != n->epoch) [[unlikely]] {
                value = rest_of_body(body->cells[i], value);
                break;
            }
        }
    }
    state.put_back();
    CallDepth--;
    return value;
}

// -- The loops ----------------------------------------------------------------------
// As the plain loops run them: a CTX_RETURN block tagged NIL, the statements of
// each pass inside a CTX_GO frame, the same poll steps. The list pointers each
// plain loop takes at its start are the analysis's own (the form has not changed
// when the node begins); what it reads later, it reads as the plain loop does
// once an analysed cons has changed. current_args, which the plain loops walk,
// is put back at the end, as the call of a special form puts it back.

// The statements of a tag body from current_args on, as run_tagbody walks them.
void statements_plainly() {
    while (consp(current_args)) {
        Node* statement = car(current_args);
        current_args = cdr(current_args);
        if (consp(statement))
            eval_form(statement);
        else
            poll_step();   // a tag
    }
}

// The position of the statement cell a GO carried among the statements'
// cells, while the analysis holds; -1 for none.
int tag_position(const ANode* stmts, Node* cell) {
    if (CodeEpoch != stmts->epoch) return -1;
    for (int i = 0; i < stmts->count; i++)
        if (stmts->cells[i] == cell) return i;
    return -1;
}

// One pass over the statements of the list `stmts->form`, one node each
// (nullptr for a tag), inside a CTX_GO frame. A GO to one of its tags goes on
// with the nodes from the tag's cell, as the plain walk goes on from it; once
// an analysed cons has changed, the plain walk takes over.
[[gnu::noinline]] void run_pass(ANode* stmts) {
    BlockFrame frame;
    current_args = stmts->form;
    begin_context(&frame, CTX_GO | CTX_BLOCK_FRAME, current_args);
    int i = 0;
    if (__builtin_setjmp(frame.resume) != 0) {
        i = tag_position(stmts, ExitValue);
        if (i < 0) {
            current_args = ExitValue;
            statements_plainly();
            end_context(&frame);
            return;
        }
    } else if (CodeEpoch != stmts->epoch) {
        statements_plainly();
        end_context(&frame);
        return;
    }
    for (; i < stmts->count; i++) {
        ANode* statement = stmts->kids[i];
        if (statement)
            statement->run(statement);
        else
            poll_step();
        if (CodeEpoch != stmts->epoch) [[unlikely]] {
            current_args = next_of(stmts, i);
            statements_plainly();
            break;
        }
    }
    end_context(&frame);
}

template <typename Body>
[[gnu::noinline]] Node* run_loop_block(const Body& body) {
    BlockFrame frame;
    begin_context(&frame, CTX_RETURN | CTX_BLOCK_FRAME, NIL);
    Node* value;
    if (__builtin_setjmp(frame.resume) == 0)
        value = body();
    else
        value = ExitValue;
    end_context(&frame);
    return value;
}

// The result form of DOTIMES and DOLIST, the header's tail after the count or
// list form being n->rest.
Node* loop_result(ANode* n) {
    if (CodeEpoch != n->epoch) [[unlikely]]
        return consp(n->rest) ? eval_form(car(n->rest)) : NIL;
    return n->result ? n->result->run(n->result) : NIL;
}

Node* run_dotimes(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* saved_args = current_args;
    Node* count = NIL;
    ProtectScope keep(&saved_args, &count);
    count = n->test->run(n->test);
    if (!fixnump(count)) bad_arg_type(count);
    int passes = static_cast<int16_t>(static_cast<uint16_t>(fixnum_value(count)));
    FrameState<CELL_TOP> state;
    VarEnv = push_var_frame(VarEnv);
    bind_variable(n->var, NIL);
    Node* value = run_loop_block([n, count, passes] {
        for (int i = 0; i < passes; i++) {
            poll_step();
            assign_variable(n->var, new_fixnum(i));
            run_pass(n->body);
        }
        assign_variable(n->var, count);
        return loop_result(n);
    });
    state.put_back();
    current_args = saved_args;
    CallDepth--;
    return value;
}

Node* run_dolist(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* saved_args = current_args;
    Node* list = NIL;
    ProtectScope keep(&saved_args, &list);
    list = n->test->run(n->test);
    if (list != NIL && list->type != CONS) bad_arg_type(list);
    FrameState<CELL_TOP> state;
    VarEnv = push_var_frame(VarEnv);
    bind_variable(n->var, NIL);
    Node* value = run_loop_block([n, &list] {
        for (Node* cell : polled_walk(&list)) {
            assign_variable(n->var, car(cell));
            run_pass(n->body);
        }
        assign_variable(n->var, NIL);
        return loop_result(n);
    });
    state.put_back();
    current_args = saved_args;
    CallDepth--;
    return value;
}

// LOOP from current_args on in the pass under way, and then for ever, as the
// plain LOOP runs over its body.
[[noreturn]] void loop_plainly(Node* body) {
    for (;;) {
        statements_plainly();
        poll_step();
        current_args = body;
    }
}

Node* run_loop(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* saved_args = current_args;
    ProtectScope keep(&saved_args);
    Node* value = run_loop_block([n]() -> Node* {
        ANode* body = n->body;
        for (;;) {
            poll_step();
            current_args = body->form;
            if (CodeEpoch != n->epoch) [[unlikely]]
                loop_plainly(body->form);
            for (int i = 0; i < body->count; i++) {
                ANode* form = body->kids[i];
                if (form)
                    form->run(form);
                else
                    poll_step();
                if (CodeEpoch != n->epoch) [[unlikely]] {
                    current_args = next_of(body, i);
                    loop_plainly(body->form);
                }
            }
        }
    });
    current_args = saved_args;
    CallDepth--;
    return value;
}

Node* run_tagbody(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* saved_args = current_args;
    ProtectScope keep(&saved_args);
    run_pass(n->body);
    current_args = saved_args;
    CallDepth--;
    return NIL;
}

// PROG and PROG*: the bindings as LET makes them, inside the block, then one
// pass over the statements.
Node* run_prog(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* saved_args = current_args;
    ProtectScope keep(&saved_args);
    FrameState<CELL_TOP> state;
    Node* value = run_loop_block([n]() -> Node* {
        bind_with_nodes(n, push_var_frame(NIL), n->builtin == K.prog_star);
        run_pass(n->body);
        return NIL;
    });
    state.put_back();
    current_args = saved_args;
    CallDepth--;
    return value;
}

// BLOCK and CATCH: the body's nodes from kids[first] on inside a frame of that
// kind and tag, as eval_body_in_frame runs them: the walk's position is the
// frame's, a root, for the plain walk once an analysed cons has changed.
[[gnu::noinline]] Node* body_in_frame(ANode* n, int first, uint16_t kinds, Node* tag) {
    BlockFrame frame;
    begin_context(&frame, kinds | CTX_BLOCK_FRAME, tag);
    frame.walk = ref_of(first < n->count ? n->cells[first] : NIL);
    Node* value = NIL;
    if (__builtin_setjmp(frame.resume) == 0) {
        if (CodeEpoch != n->epoch) [[unlikely]] {
            value = eval_body_plainly(&frame.walk);
        } else {
            for (int i = first; i < n->count; i++) {
                value = n->kids[i]->run(n->kids[i]);
                if (CodeEpoch != n->epoch) [[unlikely]] {
                    frame.walk = ref_of(cdr(n->cells[i]));
                    if (consp(deref(frame.walk))) value = eval_body_plainly(&frame.walk);
                    break;
                }
            }
        }
    } else {
        value = ExitValue;   // a jump of the frame's kind landed here
    }
    end_context(&frame);
    return value;
}

Node* run_block(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* value = body_in_frame(n, 0, CTX_RETURN, n->var);
    CallDepth--;
    return value;
}

// The tag is evaluated first; the body is the list after it as the node began.
Node* run_catch(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* tag = n->kids[0]->run(n->kids[0]);
    Node* value;
    if (CodeEpoch != n->epoch) [[unlikely]]
        value = eval_body_in_frame(CTX_THROW, tag, next_of(n, 0));
    else
        value = body_in_frame(n, 1, CTX_THROW, tag);
    CallDepth--;
    return value;
}

// The forms of n from kids[first] on, their values dropped, as eval_body walks
// the list whose first cell is kids[first]'s; `list` is that list as the plain
// walk holds it, taken over once an analysed cons has changed.
void forms_from(ANode* n, int first, Node* list) {
    if (CodeEpoch != n->epoch) [[unlikely]] {
        eval_body(list);
        return;
    }
    for (int i = first; i < n->count; i++) {
        n->kids[i]->run(n->kids[i]);
        if (CodeEpoch != n->epoch) [[unlikely]] {
            rest_of_body(n->cells[i], NIL);
            return;
        }
    }
}

// The cleanup forms are the list after the protected form as the node began;
// a jump that passes the frame runs them itself, plainly.
Node* run_unwind_protect(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* value = NIL;
    ProtectScope keep(&value);
    ContextRecord frame;   // never a jump's target: no resumption point
    begin_context(&frame, CTX_UNWIND, next_of(n, 0));
    value = n->kids[0]->run(n->kids[0]);
    end_context(&frame);
    forms_from(n, 1, next_of(n, 0));
    CallDepth--;
    return value;
}

// PROG1 and PROG2: the list after a form is read before the form is
// evaluated, PROG2's second form after the first has run.
Node* run_prog1(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* value = n->kids[0]->run(n->kids[0]);
    ProtectScope keep(&value);
    forms_from(n, 1, next_of(n, 0));
    CallDepth--;
    return value;
}

Node* run_prog2(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* value = n->kids[0]->run(n->kids[0]);
    ProtectScope keep(&value);
    if (CodeEpoch != n->epoch) [[unlikely]] {
        Node* second = next_of(n, 0);
        if (consp(second)) {
            Node* rest = cdr(second);
            ProtectScope keep_rest(&rest);
            value = eval_form(car(second));
            eval_body(rest);
        }
    } else if (n->count > 1) {
        value = n->kids[1]->run(n->kids[1]);
        forms_from(n, 2, next_of(n, 1));
    }
    CallDepth--;
    return value;
}

// DO's stepping as step_do_variables does it, from the binding list's cell
// `bindings` on: in parallel, every step form first and the assignments on the
// way back, last variable first.
void step_parallel_plainly(Node* bindings) {
    Node* binding = NIL;
    for (; consp(bindings); bindings = cdr(bindings)) {
        binding = car(bindings);
        if (consp(binding) && consp(cdr(binding)) && consp(cdr(cdr(binding)))) break;
    }
    if (!consp(bindings)) return;
    Node* variable = pop_form(SYMBOL, &binding);
    Node* value = eval_form(car(cdr(binding)));
    ProtectScope keep(&value);
    step_parallel_plainly(cdr(bindings));
    assign_variable(variable, value);
}

void step_sequentially_plainly(Node* bindings) {
    for (; consp(bindings); bindings = cdr(bindings)) {
        Node* binding = car(bindings);
        if (!consp(binding)) continue;
        Node* variable = pop_form(SYMBOL, &binding);
        if (!consp(binding) || !consp(cdr(binding))) continue;
        assign_variable(variable, eval_form(car(cdr(binding))));
    }
}

// The steps of n's bindings; parallel values wait in cells, given back after.
void step_with_nodes(ANode* n, bool parallel) {
    if (CodeEpoch != n->epoch) [[unlikely]] {
        if (parallel)
            step_parallel_plainly(n->count ? n->cells[0] : NIL);
        else
            step_sequentially_plainly(n->count ? n->cells[0] : NIL);
        return;
    }
    if (!parallel) {
        for (int i = 0; i < n->count; i++) {
            ANode* step = n->steps[i];
            if (!step) continue;
            assign_variable(n->tests[i], step->run(step));
            if (CodeEpoch != n->epoch) [[unlikely]] {
                step_sequentially_plainly(cdr(n->cells[i]));
                return;
            }
        }
        return;
    }
    Node* cells = CellTop;
    Node* first = nullptr;   // the cell of the first value; the others follow it
    int taken = 0;
    int last = -1;
    for (int i = 0; i < n->count; i++) {
        ANode* step = n->steps[i];
        if (!step) continue;
        Node* cell = push_cell(step->run(step));
        if (!first) first = cell;
        taken++;
        last = i;
        if (CodeEpoch != n->epoch) [[unlikely]] {
            step_parallel_plainly(cdr(n->cells[i]));
            break;
        }
    }
    // Last variable first: the values are in cells from `first` on, one per step.
    for (int i = last, k = taken - 1; i >= 0 && k >= 0; i--) {
        if (!n->steps[i]) continue;
        assign_variable(n->tests[i], car(first + k));
        k--;
    }
    CellTop = cells;
}

Node* run_do(ANode* n) {
    SPECIAL_FORM_ENTRY(n);
    Node* saved_args = current_args;
    ProtectScope keep(&saved_args);
    FrameState<CELL_TOP> state;
    Node* value = run_loop_block([n] {
        bool sequential = n->builtin == K.do_star;
        bind_with_nodes(n, push_var_frame(NIL), sequential);
        Node* end_clause = n->rest;
        if (CodeEpoch != n->epoch) [[unlikely]] {
            Node* test = consp(end_clause) ? car(end_clause) : NIL;
            while (eval_form(test) == NIL) {
                run_pass(n->body);
                step_with_nodes(n, !sequential);
            }
            return eval_body(consp(end_clause) ? cdr(end_clause) : NIL);
        }
        ANode* test = n->test;
        while (test->run(test) == NIL) {
            run_pass(n->body);
            step_with_nodes(n, !sequential);
        }
        if (CodeEpoch != n->epoch) [[unlikely]]
            return eval_body(consp(end_clause) ? cdr(end_clause) : NIL);
        Node* value = NIL;
        ANode* result = n->result;
        for (int i = 0; i < result->count; i++) {
            value = result->kids[i]->run(result->kids[i]);
            if (CodeEpoch != n->epoch) [[unlikely]] {
                value = rest_of_body(result->cells[i], value);
                break;
            }
        }
        return value;
    });
    state.put_back();
    current_args = saved_args;
    CallDepth--;
    return value;
}

// The rest of the argument forms after the cell `list`, read as the plain walk
// reads them, their values hung after `tail`. Apart, so that the frames of the
// calls that run the nodes stay small.
[[gnu::noinline]] void args_plainly(Node* list, Node* tail) {
    ProtectScope keep(&list);
    while (consp(list = cdr(list))) {
        Node* cell = push_cell(eval_form(car(list)));
        set_cdr(tail, cell);
        tail = cell;
    }
}

// The argument values of a call in cells from the form's argument cells: the
// nodes while the analysis holds, then the plain walk from where it stands.
// Returns the first cell (NIL for none).

// With Count, the call has that many argument forms (1 or 2), as the analysis
// found them: no loop, so that the frame of a built-in done in place keeps
// fewer values live across the argument forms.
template <int Count = 0>
[[gnu::always_inline]] inline Node* eval_args(ANode* n) {
    if constexpr (Count == 1 || Count == 2) {
        Node* head = push_cell(n->kids[0]->run(n->kids[0]));
        if (CodeEpoch != n->epoch) [[unlikely]] {
            args_plainly(n->cells[0], head);
            return head;
        }
        if constexpr (Count == 2) {
            Node* cell = push_cell(n->kids[1]->run(n->kids[1]));
            set_cdr(head, cell);
            if (CodeEpoch != n->epoch) [[unlikely]]
                args_plainly(n->cells[1], cell);
        }
        return head;
    }
    if (n->count == 0) return NIL;
    Node* head = push_cell(n->kids[0]->run(n->kids[0]));
    Node* tail = head;
    int i = 0;
    for (;;) {
        if (CodeEpoch != n->epoch) [[unlikely]] {
            args_plainly(n->cells[i], tail);
            return head;
        }
        if (++i == n->count) return head;
        Node* cell = push_cell(n->kids[i]->run(n->kids[i]));
        set_cdr(tail, cell);
        tail = cell;
    }
}

Node* call_subr(Builtin routine, Node* args) {
    Node* saved = current_args;
    ProtectScope keep(&saved);
    current_args = args;
    Node* value = routine();
    current_args = saved;
    if (is_stack_cell(value)) value = copy_stack_cells(value);
    return value;
}

// A call of a SUBR or a LAMBDA closure other than a named one of required
// parameters alone, whose function value is fun.
[[gnu::noinline]] Node* call_function(ANode* n, Node* fun) {
    check_native_stack();
    Node* saved_args = current_args;
    push_form_record(n->form, fun, NIL, saved_args);   // the record keeps fun and saved_args alive
    Node* cells = CellTop;
    Node* args = eval_args(n);
    Node* value;
    if (fun->type == SUBR) {
        current_args = args;
        value = subr_function(fun)();
        current_args = saved_args;
        if (is_stack_cell(value)) value = copy_stack_cells(value);
    } else {
        value = apply_closure_kept(fun, args);
    }
    CellTop = cells;
    CallDepth--;
    return value;
}

Node* call_named_closure(ANode* n, Node* fun);

// A call whose head is a symbol: its function cell is read when the plain
// evaluator reads it; a SUBR or LAMBDA closure is called here, anything else
// goes to eval_call. Each kind of call is the last act, in a native frame of its
// own: a recursion through the call then holds only that frame.
Node* run_call(ANode* n) {
    HOOKED(n);
    if (plain_needed(n)) [[unlikely]]
        return eval_call(n->form);
    Node* fun = symbol_function(n->symbol);
    if (!fun) return eval_call(n->form);
    if (fun->type == CLOSURE) {
        if (closure_slot(fun, CLOSURE_KIND) != SymLambda) return eval_call(n->form);
        if (closure_slot(fun, CLOSURE_NAME) != NIL && only_required_parameters(fun)) [[likely]]
            return call_named_closure(n, fun);
    } else if (fun->type != SUBR) {
        return eval_call(n->form);
    }
    return call_function(n, fun);
}

// The built-ins done in place: the function cell holds the original one (its
// BuiltinTable position) and the arguments have the types of the quick case,
// else the built-in runs on the argument cells as it would be called.
#define INPLACE_ENTRY(n, count)                                        \
    HOOKED(n);                                                         \
    if (plain_needed(n) || !holds(n, SUBR)) [[unlikely]]               \
        return eval_call((n)->form);                                   \
    check_native_stack();                                              \
    push_backtrace((n)->form);                                         \
    Node* cells = CellTop;                                             \
    Node* args = eval_args<count>(n)

#define INPLACE_EXIT(value)                                            \
    do {                                                               \
        Node* v_ = (value);                                            \
        CellTop = cells;                                               \
        CallDepth--;                                                   \
        return v_;                                                     \
    } while (0)

// The two arguments, when the analysis held while they were evaluated.
[[gnu::always_inline]] inline bool two_args(ANode* n, Node* args, Node** a, Node** b) {
    if (CodeEpoch != n->epoch) return false;
    *a = car(args);
    *b = car(cdr(args));
    return true;
}

[[gnu::noinline]] Node* builtin_on(ANode* n, Node* args) {
    return call_subr(BuiltinTable[n->builtin].function, args);
}

Node* run_arith2(ANode* n) {
    INPLACE_ENTRY(n, 2);
    Node *a, *b;
    if (two_args(n, args, &a, &b) && fixnump(a) && fixnump(b)) {
        poll_step();   // the engine's step for the second argument
        // Read again from the cells, which keep them: fewer values live across the poll.
        uint32_t x = static_cast<uint32_t>(fixnum_value(car(args)));
        uint32_t y = static_cast<uint32_t>(fixnum_value(car(cdr(args))));
        int32_t r = static_cast<int32_t>(n->builtin == K.add ? x + y : x - y);
        INPLACE_EXIT(new_fixnum(r));
    }
    INPLACE_EXIT(builtin_on(n, args));
}

Node* run_compare2(ANode* n) {
    INPLACE_ENTRY(n, 2);
    Node *a, *b;
    if (two_args(n, args, &a, &b) && fixnump(a) && fixnump(b)) {
        poll_step();
        int32_t x = fixnum_value(car(args)), y = fixnum_value(car(cdr(args)));   // as run_arith2
        bool r;
        uint16_t op = n->builtin;
        if (op == K.lt) r = x < y;
        else if (op == K.le) r = x <= y;
        else if (op == K.num_eq) r = x == y;
        else if (op == K.ge) r = x >= y;
        else r = x > y;
        INPLACE_EXIT(r ? T : NIL);
    }
    INPLACE_EXIT(builtin_on(n, args));
}

Node* run_pair2(ANode* n) {   // EQ and CONS
    INPLACE_ENTRY(n, 2);
    Node *a, *b;
    if (two_args(n, args, &a, &b)) {
        if (n->builtin == K.eq) INPLACE_EXIT(a == b ? T : NIL);
        INPLACE_EXIT(new_cons(a, b));   // the cells keep both alive meanwhile
    }
    INPLACE_EXIT(builtin_on(n, args));
}

// One routine for each of the one-argument built-ins, so that the node's run
// pointer is its dispatch.
enum Unary { U_CAR, U_CDR, U_NULL, U_ONE_PLUS, U_ONE_MINUS, U_ZEROP };

template <Unary Op>
Node* run_unary(ANode* n) {
    INPLACE_ENTRY(n, 1);
    if (CodeEpoch == n->epoch) {
        Node* a = car(args);
        if constexpr (Op == U_CAR || Op == U_CDR) {
            if (a == NIL) INPLACE_EXIT(NIL);
            if (a->type == CONS) INPLACE_EXIT(Op == U_CAR ? car(a) : cdr(a));
        } else if constexpr (Op == U_NULL) {
            INPLACE_EXIT(a == NIL ? T : NIL);
        } else if (fixnump(a)) {
            uint32_t x = static_cast<uint32_t>(fixnum_value(a));
            if constexpr (Op == U_ONE_PLUS) INPLACE_EXIT(new_fixnum(static_cast<int32_t>(x + 1)));
            if constexpr (Op == U_ONE_MINUS) INPLACE_EXIT(new_fixnum(static_cast<int32_t>(x - 1)));
            if constexpr (Op == U_ZEROP) INPLACE_EXIT(x == 0 ? T : NIL);
        }
    }
    INPLACE_EXIT(builtin_on(n, args));
}

// -- The analysis of one form --------------------------------------------------------

ANode* generic(Node* form) { return new_anode(run_generic, form); }

ANode* special(Run run, Node* form, Node* head, uint16_t builtin) {
    ANode* n = new_anode(run, form);
    n->symbol = head;
    n->builtin = builtin;
    return n;
}

ANode* analyse_call(Node* form, Node* head, Node* fun, int depth) {
    Node* args = cdr(form);
    int count = proper_length(args, MAX_ITEMS);
    if (count > MAX_ITEMS) return generic(form);
    Run run = run_call;
    uint16_t builtin = 0;
    if (fun && fun->type == SUBR) {
        uint16_t b = fun->half;
        builtin = b;
        if (count == 2 && (b == K.add || b == K.sub)) run = run_arith2;
        else if (count == 2 && (b == K.lt || b == K.le || b == K.num_eq || b == K.ge || b == K.gt))
            run = run_compare2;
        else if (count == 2 && (b == K.eq || b == K.cons)) run = run_pair2;
        else if (count == 1 && b == K.car) run = run_unary<U_CAR>;
        else if (count == 1 && b == K.cdr) run = run_unary<U_CDR>;
        else if (count == 1 && b == K.null) run = run_unary<U_NULL>;
        else if (count == 1 && b == K.one_plus) run = run_unary<U_ONE_PLUS>;
        else if (count == 1 && b == K.one_minus) run = run_unary<U_ONE_MINUS>;
        else if (count == 1 && b == K.zerop) run = run_unary<U_ZEROP>;
    }
    ANode* n = special(run, form, head, builtin);
    analyse_items(n, args, count, depth);
    return n;
}

// The statements of a tag body or a LOOP: a node per CONS, nullptr for a tag.
ANode* analyse_statements(Node* list, int depth) {
    int count = proper_length(list, MAX_ITEMS);
    if (count > MAX_ITEMS) return nullptr;
    ANode* n = new_anode(run_generic, list);
    n->count = static_cast<uint16_t>(count);
    n->kids = new_array<ANode*>(count);
    n->cells = new_array<Node*>(count);
    for (int i = 0; i < count; i++, list = cdr(list)) {
        read_cell(list);
        n->cells[i] = list;
        Current->held.push_back(list);
        Node* statement = car(list);
        n->kids[i] = consp(statement) ? analyse(statement, depth + 1) : nullptr;
    }
    return n;
}

// The binding list of LET, LET*, DO and DO* into n's count, kids (init forms),
// tests (variables) and cells; with steps, DO's step forms. False when a binding
// is one the plain form reports.
bool analyse_bindings(ANode* n, Node* bindings, bool steps, int depth) {
    if (bindings != NIL && !consp(bindings)) return false;
    int nb = proper_length(bindings, MAX_ITEMS);
    if (nb > MAX_ITEMS) return false;
    n->count = static_cast<uint16_t>(nb);
    n->kids = new_array<ANode*>(nb);
    n->cells = new_array<Node*>(nb);
    n->tests = new_array<Node*>(nb);
    if (steps) n->steps = new_array<ANode*>(nb);
    Node* list = bindings;
    for (int i = 0; i < nb; i++, list = cdr(list)) {
        read_cell(list);
        n->cells[i] = list;
        Current->held.push_back(list);
        Node* binding = car(list);
        if (steps) n->steps[i] = nullptr;
        if (symbolp(binding)) {
            n->tests[i] = binding;
            n->kids[i] = nullptr;
        } else if (consp(binding) && symbolp(car(binding)) && consp(cdr(binding))) {
            read_cell(binding);
            read_cell(cdr(binding));
            n->tests[i] = car(binding);
            Current->held.push_back(binding);
            n->kids[i] = analyse(car(cdr(binding)), depth + 1);
            Node* step = cdr(cdr(binding));
            if (steps && consp(step)) {
                read_cell(step);
                n->steps[i] = analyse(car(step), depth + 1);
            }
        } else {
            return false;
        }
    }
    return true;
}

// DOTIMES and DOLIST: (variable form [result]) and the statements.
ANode* analyse_counted_loop(Node* form, Node* head, uint16_t b, int depth) {
    Node* args = cdr(form);
    if (!consp(args)) return generic(form);
    read_cell(args);
    Node* header = car(args);
    if (!consp(header) || !symbolp(car(header)) || !consp(cdr(header))) return generic(form);
    read_cell(header);
    read_cell(cdr(header));
    ANode* n = special(b == K.dotimes ? run_dotimes : run_dolist, form, head, b);
    n->var = car(header);
    Current->held.push_back(header);
    n->test = analyse(car(cdr(header)), depth + 1);
    n->rest = cdr(cdr(header));
    if (consp(n->rest)) {
        read_cell(n->rest);
        n->result = analyse(car(n->rest), depth + 1);
    }
    n->body = analyse_statements(cdr(args), depth);
    return n->body ? n : generic(form);
}

ANode* analyse_special(Node* form, Node* head, uint16_t b, int depth) {
    Node* args = cdr(form);
    int count = proper_length(args, MAX_ITEMS);
    if (count > MAX_ITEMS) return generic(form);
    bool proper = true;
    {
        Node* tail = args;
        for (int i = 0; i < count; i++) tail = cdr(tail);
        proper = tail == NIL;
    }
    if (b == K.quote) {
        if (count != 1 || !proper) return generic(form);
        read_cell(args);
        ANode* n = special(run_quote, form, head, b);
        n->symbol = head;
        return n;
    }
    if (b == K.if_) {
        if ((count != 2 && count != 3) || !proper) return generic(form);
        ANode* n = special(run_if, form, head, b);
        analyse_items(n, args, count, depth);
        return n;
    }
    if (b == K.setq) {
        if (count != 2 || !proper || !symbolp(car(args))) return generic(form);
        ANode* n = special(run_setq, form, head, b);
        read_cell(args);
        n->var = car(args);
        Current->held.push_back(n->var);
        analyse_items(n, cdr(args), 1, depth);   // cells[0]: the value form's cell
        return n;
    }
    if (b == K.progn || b == K.and_ || b == K.or_) {
        Run run = b == K.progn ? run_progn : b == K.and_ ? run_and : run_or;
        ANode* n = special(run, form, head, b);
        analyse_items(n, args, count, depth);
        return n;
    }
    if (b == K.when || b == K.unless) {
        if (count < 1) return generic(form);
        ANode* n = special(run_when, form, head, b);
        analyse_items(n, args, count, depth);
        return n;
    }
    if (b == K.let || b == K.let_star) {
        if (count < 1) return generic(form);
        read_cell(args);
        ANode* n = special(run_let, form, head, b);
        if (!analyse_bindings(n, car(args), false, depth)) return generic(form);
        n->var = cdr(args);
        if (n->var) Current->held.push_back(n->var);
        n->body = new_anode(run_generic, cdr(args));
        analyse_items(n->body, cdr(args), count - 1, depth);
        return n;
    }
    if (b == K.dotimes || b == K.dolist) return analyse_counted_loop(form, head, b, depth);
    if (b == K.tagbody) {
        ANode* n = special(run_tagbody, form, head, b);
        n->body = analyse_statements(args, depth);
        return n->body ? n : generic(form);
    }
    if (b == K.prog || b == K.prog_star) {
        if (count < 1) return generic(form);
        read_cell(args);
        ANode* n = special(run_prog, form, head, b);
        if (!analyse_bindings(n, car(args), false, depth)) return generic(form);
        n->body = analyse_statements(cdr(args), depth);
        return n->body ? n : generic(form);
    }
    if (b == K.block) {
        if (count < 1 || !proper || !symbolp(car(args))) return generic(form);
        read_cell(args);
        ANode* n = special(run_block, form, head, b);
        n->var = car(args);
        Current->held.push_back(n->var);
        analyse_items(n, cdr(args), count - 1, depth);
        return n;
    }
    if (b == K.unwind_protect || b == K.prog1 || b == K.prog2) {
        if (count < 1 || !proper) return generic(form);
        Run run = b == K.unwind_protect ? run_unwind_protect : b == K.prog1 ? run_prog1 : run_prog2;
        ANode* n = special(run, form, head, b);
        analyse_items(n, args, count, depth);
        return n;
    }
    if (b == K.catch_) {
        if (count < 1 || !proper) return generic(form);
        ANode* n = special(run_catch, form, head, b);
        analyse_items(n, args, count, depth);
        return n;
    }
    if (b == K.loop) {
        ANode* n = special(run_loop, form, head, b);
        n->body = analyse_statements(args, depth);
        return n->body ? n : generic(form);
    }
    if (b == K.do_ || b == K.do_star) {
        if (count < 2) return generic(form);
        read_cell(args);
        read_cell(cdr(args));
        Node* end = car(cdr(args));
        if (end != NIL && !consp(end)) return generic(form);
        ANode* n = special(run_do, form, head, b);
        if (!analyse_bindings(n, car(args), true, depth)) return generic(form);
        n->rest = end;
        Node* results = NIL;
        if (consp(end)) {
            read_cell(end);
            n->test = analyse(car(end), depth + 1);
            results = cdr(end);
        } else {
            n->test = new_anode(run_const, NIL);
        }
        int nr = proper_length(results, MAX_ITEMS);
        if (nr > MAX_ITEMS) return generic(form);
        n->result = new_anode(run_generic, results);
        analyse_items(n->result, results, nr, depth);
        n->body = analyse_statements(cdr(cdr(args)), depth);
        return n->body ? n : generic(form);
    }
    if (b == K.cond) {
        ANode* n = special(run_cond, form, head, b);
        n->count = static_cast<uint16_t>(count);
        n->kids = new_array<ANode*>(count);
        n->cells = new_array<Node*>(count);
        n->tests = new_array<Node*>(count);
        Node* list = args;
        for (int i = 0; i < count; i++, list = cdr(list)) {
            read_cell(list);
            n->cells[i] = list;
            Current->held.push_back(list);
            Node* clause = car(list);
            n->tests[i] = clause;
            if (!consp(clause)) {
                n->kids[i] = nullptr;
                continue;
            }
            int forms = proper_length(clause, MAX_ITEMS);
            if (forms > MAX_ITEMS) return generic(form);
            ANode* c = new_anode(run_generic, clause);
            analyse_items(c, clause, forms, depth + 1);
            n->kids[i] = c;
        }
        return n;
    }
    return generic(form);
}

ANode* analyse(Node* form, int depth) {
    if (form == NIL || (form->type != CONS && form->type != SYMBOL)) return new_anode(run_const, form);
    if (form->type == SYMBOL) return new_anode(run_var, form);
    read_cell(form);
    Node* head = car(form);
    if (depth > MAX_DEPTH || NodesLeft <= 0 || !symbolp(head)) return generic(form);
    Current->held.push_back(head);
    Node* fun = symbol_function(head);
    if (fun && fun->type == FSUBR) return analyse_special(form, head, fun->half, depth);
    if (fun && fun->type == CLOSURE && closure_slot(fun, CLOSURE_KIND) != SymLambda) return generic(form);
    return analyse_call(form, head, fun, depth);
}

// The body's analysis, made now, or nullptr when the body is not analysed.
ANode* analyse_body(Node* body) {
    if (body->half == INTERIOR || is_stack_cell(body)) return nullptr;
    int count = proper_length(body, MAX_ITEMS);
    if (count > MAX_ITEMS) return nullptr;
    if (Current && (Current->nodes.size() > MAX_NODES || EntryCount >= MAX_ENTRIES)) {
        CodeEpoch++;   // a fresh start: no entry of the old generation counts
        retire_current();
    }
    generation();
    NodesLeft = 4096;
    ANode* seq = new_anode(run_generic, body);
    analyse_items(seq, body, count, 0);
    body->half = static_cast<uint16_t>(EntryCount);   // over its INTERIOR mark
    EntryTable[EntryCount++] = Entry{body, seq, Current->epoch};
    return seq;
}

// The rest of a body after its form i, once an analysed cons has changed: the
// plain walk from the cell after it, as it reads the list now.
template <typename Location>
[[gnu::noinline]] Node* body_after_change(ANode* seq, int i, Location* body, Node* value) {
    set_location(body, cdr(seq->cells[i]));
    return consp(location_value(body)) ? eval_body_plainly(body) : value;
}

template <typename Location>
[[gnu::noinline]] Node* run_body(ANode* seq, Location* body) {
    Node* value = NIL;
    for (int i = 0; i < seq->count; i++) {
        value = seq->kids[i]->run(seq->kids[i]);
        if (CodeEpoch != seq->epoch) [[unlikely]]
            return body_after_change(seq, i, body, value);
    }
    return value;
}

// A body of one form, the common case, runs in the native frame of the routine
// that began the closure's frame: a recursion through it then holds no native
// frame of its own for the body.
template <typename Location>
[[gnu::always_inline]] inline Node* run_body_here(ANode* seq, Location* body) {
    if (seq->count != 1) return run_body(seq, body);
    ANode* form = seq->kids[0];
    Node* value = form->run(form);
    if (CodeEpoch != seq->epoch) [[unlikely]]
        return body_after_change(seq, 0, body, value);
    return value;
}

// Everything but the walk of an analysis in use: a new heap, the freeing of
// retired analyses, the analysis of a body met for the first time.
template <typename Location>
[[gnu::noinline]] Node* eval_closure_body_slowly(Location* body, uintptr_t frame) {
    Node* b = location_value(body);
    if (!AnalysisOn || !consp(b)) return eval_body_plainly(body);
    if (SeenHeap != HeapGeneration) {
        free_all();
        SeenHeap = HeapGeneration;
        OuterFrame = 0;
        know_builtins();
    }
    if (frame >= OuterFrame) {   // no analysed body can be running: none is shallower
        OuterFrame = frame;
        free_retired();
    }
    if (Current && Current->epoch != CodeEpoch) retire_current();
    const Entry& e = EntryTable[b->half];
    ANode* seq = e.body == b && e.epoch == CodeEpoch ? e.seq : analyse_body(b);
    if (!seq) return eval_body_plainly(body);
    return run_body(seq, body);
}

// The analysis in use for the body, when its native frame is deeper than that of
// an analysed body that ran before (so freeing retired analyses is not due).
template <typename Location>
[[gnu::always_inline]] inline Node* closure_body(Location* body) {
    uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if constexpr (AnalysisBuilt) {
        Node* b = location_value(body);
        if (b) {
            const Entry& e = EntryTable[b->half];
            if (e.body == b && e.epoch == CodeEpoch && frame < OuterFrame) [[likely]]
                return run_body_here(e.seq, body);
        }
    }
    return eval_closure_body_slowly(body, frame);
}

// The frame, bindings and body of a named closure's call of required
// parameters alone, made as apply_named_closure makes them, in the native frame
// of the call, which the argument values are in cells from `cells` on. Nothing
// but the BlockFrame is live across its setjmp: the routine that begins it
// keeps every value live across it in memory. The frame's saved CellTop is the
// one before the argument cells, which the call gives back with its own.
[[gnu::noinline]] Node* enter_named_closure(Node* fun, Node* args, Node* cells) {
    BlockFrame frame;
    begin_context(&frame, 0, NIL);
    frame.saved_cell_top = ref_of(cells);
    frame.walk = vector_data(fun)[CLOSURE_BODY];
    frame.tag = vector_data(fun)[CLOSURE_NAME];   // no jump lands before the kinds are set
    VarEnv = push_var_frame(closure_slot(fun, CLOSURE_ENV));
    FunEnv = closure_slot(fun, CLOSURE_FENV);
    bind_required(fun, args);
    Node* value;
    if (__builtin_setjmp(frame.resume) == 0) {
        frame.kinds = CTX_RETURN | CTX_BLOCK_FRAME;
        value = closure_body(&frame.walk);
    } else {
        value = ExitValue;   // a RETURN-FROM landed here
    }
    end_context(&frame);
    put_back_frame_state<FUN_ENV | CELL_TOP>(deref(frame.saved_var_env), deref(frame.saved_fun_env),
                                             deref(frame.saved_cell_top));
    CallDepth--;
    return value;
}

// A named closure's call of required parameters alone: the form record, the
// argument values in cells, then the call itself as the last act, in a native
// frame of its own, this one gone.
[[gnu::noinline]] Node* call_named_closure(ANode* n, Node* fun) {
    check_native_stack();
    push_form_record(n->form, fun, NIL, current_args);   // the record keeps fun alive
    Node* cells = CellTop;
    Node* args = eval_args(n);
    return enter_named_closure(fun, args, cells);
}

}  // namespace

Node* eval_closure_body(Node** body) { return closure_body(body); }
Node* eval_closure_body(Ref* walk) { return closure_body(walk); }

// While no analysed cons has changed since an analysis was made, everything it
// holds is reachable from its body, and an analysis of a body that is gone is
// never used: the body's head was swept and its mark with it. Once a cons has
// changed, code of the analysis may still run forms cut out of the code: from
// then on the analysis keeps what it holds. So analyses keep nothing alive that
// the program does not, until they matter.
void mark_analysis_roots(void (*mark)(Node*)) {
    if (SeenHeap != HeapGeneration) return;   // of a heap that is gone
    auto mark_all = [mark](Generation* g) {
        for (Node* n : g->held) mark(n);
    };
    if (Current && Current->epoch != CodeEpoch) mark_all(Current);
    for (Generation* g = Retired; g; g = g->next) mark_all(g);
}
