// eval.cpp: eval_form, eval_call and apply_function, and the helpers special
// forms use to take their argument forms.
#include "eval/eval.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "errors/errors.h"
#include "eval/closures.h"
#include "eval/hooks.h"
#include "library/args.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "platform/console.h"
#include "platform/stacks.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

int32_t CallDepth = -1;
static FormRecord FirstBacktrace[BACKTRACE_ENTRIES];
FormRecord* BacktraceStack = FirstBacktrace;
int32_t BacktraceCapacity = BACKTRACE_ENTRIES - BACKTRACE_RESERVE;
static int32_t BacktraceEnd = BACKTRACE_ENTRIES;   // the records there are

void init_backtrace() {
    if (BacktraceStack != FirstBacktrace) return;
    size_t capacity = size_t(EvalStackSlots) / 3 + 2;
    if (capacity <= BACKTRACE_ENTRIES) return;
    void* p = mmap(nullptr, capacity * sizeof(FormRecord), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    BacktraceStack = static_cast<FormRecord*>(p);
    BacktraceEnd = static_cast<int32_t>(capacity);
    BacktraceCapacity = BacktraceEnd - BACKTRACE_RESERVE;
}

// With the reserve open already, its cleanup forms have used it up too: the
// abort goes on from there, one level of cleanups further out.
void backtrace_overflow() {
    BacktraceCapacity = BacktraceEnd;
    abort_with_error("evaluation stack overflow");
}

void backtrace_reserve_closed() { BacktraceCapacity = BacktraceEnd - BACKTRACE_RESERVE; }

void release_unused_backtrace() {
    constexpr size_t KEEP = 64 << 10;   // bytes kept committed above the depth
    if (BacktraceStack == FirstBacktrace) return;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    uintptr_t start = (reinterpret_cast<uintptr_t>(BacktraceStack + CallDepth + 1) + KEEP + page - 1) &
                      ~(page - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(BacktraceStack + BacktraceEnd) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

// The step of the poll ration and the test of the duties are one decrement and
// one test (platform/console.h): the ration is spent, or a duty holds the word
// below it. The poll comes first: the break loop it may open can set the hook.
[[gnu::noinline]] static Node* eval_form_with_duties(Node* expr) {
    poll_due();
    if (EvalDuties & DUTY_EVAL_HOOK) return run_eval_hook(expr);
    return eval_form_unhooked(expr);
}

Node* eval_form(Node* expr) {
    if (--PollCountdown <= 0) [[unlikely]]
        return eval_form_with_duties(expr);
    return eval_form_unhooked(expr);
}

Node* eval_form_unhooked(Node* expr) {
    if (!expr) return NIL;
    if (expr->type == CONS) return eval_call(expr);
    if (expr->type == SYMBOL) return lookup_variable(expr);
    return expr;
}

// *TRACELIST* is an ordinary variable, so it may be circular: the walk is bounded.
static bool traced_symbol(Node* symbol) {
    for (Node* cell : quiet_walk(symbol_value(SymTraceList)))
        if (car(cell) == symbol) return true;
    return false;
}

// A location that a walk keeps its position in: a protected local, or a slot of
// a form record.
inline Node* location_value(Node** location) { return *location; }
inline Node* location_value(Ref* location) { return deref(*location); }
inline void set_location(Node** location, Node* value) { *location = value; }
inline void set_location(Ref* location, Node* value) { *location = ref_of(value); }

// The values of the forms of *list in stack cells, which are roots. *list is
// a location the caller keeps alive and serves as the walk's position: an
// argument form may cut the rest of the list off the calling form (RPLACD), and
// the cells after the cut are then reachable only from here.
template <typename Location>
[[gnu::always_inline]] static inline Node* eval_args_on_cells(Location* list) {
    Node* rest = location_value(list);
    if (!consp(rest)) return NIL;
    Node* head = push_cell(eval_form(car(rest)));
    Node* tail = head;
    for (;;) {
        rest = cdr(location_value(list));
        set_location(list, rest);
        if (!consp(rest)) break;
        Node* cell = push_cell(eval_form(car(rest)));
        set_cdr(tail, cell);
        tail = cell;
    }
    return head;
}

// -- The call protocol ------------------------------------------------------------
// One spelling of each duty of a call, shared by eval_call's own calls, the calls
// it leaves to eval_call_cold (traced ones among them) and apply_function.

// A built-in's routine run on its argument list, the values for a SUBR, the
// argument forms for an FSUBR: current_args is set for the call and put back.
[[gnu::always_inline]] static inline Node* run_builtin(Node* fun, Node* args, Node* saved_args) {
    current_args = args;
    Node* value = subr_function(fun)();
    current_args = saved_args;
    return value;
}

// A SUBR's call on arguments evaluated onto the cells from cells on. A value made
// of argument cells (LIST's, APPEND's last argument) outlives them: it is copied
// to the heap before they are given back.
[[gnu::always_inline]] static inline Node* call_subr_on_cells(Node* fun, Node* args, Node* saved_args,
                                                              Node* cells) {
    Node* value = run_builtin(fun, args, saved_args);
    if (is_stack_cell(value)) value = copy_stack_cells(value);
    CellTop = cells;
    return value;
}

// A LAMBDA closure's call on arguments evaluated onto the cells from cells on; the
// caller keeps fun and args alive. A closure's value is never a cell.
[[gnu::always_inline]] static inline Node* call_lambda_on_cells(Node* fun, Node* args, Node* cells) {
    Node* value = apply_closure_kept(fun, args);
    CellTop = cells;
    return value;
}

// A LAMBDA or MACRO expression in function position, (kind lambda-list . body)
// with its cdr a CONS, as a closure of that kind over the current environment.
static Node* expression_closure(Node* expr, Node* kind) {
    return make_closure(NIL, kind, car(cdr(expr)), cdr(cdr(expr)), VarEnv, FunEnv);
}

// The calls eval_call leaves to this routine: a function on *TRACELIST*
// (`traced`, else NIL), a macro, a LAMBDA or MACRO expression, and the errors.
// It runs at eval_call's level, with its record: the record's function slot
// holds the function (a symbol's already looked up), its argument slot the
// argument forms, and what the call makes goes there to be kept alive.
[[gnu::noinline, gnu::cold]] static Node* eval_call_cold(Node* traced, FormRecord* record, Node* saved_args) {
    Node* fun = deref(record->fun);
    if (!fun) signal_error_at_form("null function");
    Node* value;
    Node* args;
    Node* cells = CellTop;   // the argument cells taken from here on go when the call returns
    switch (fun->type) {
    case SUBR:
        args = eval_args_on_cells(&record->args);
        record->args = ref_of(args);
        if (traced) trace_enter(traced, args);
        value = call_subr_on_cells(fun, args, saved_args, cells);
        if (traced) trace_exit(traced, value);
        break;
    case FSUBR:
        value = run_builtin(fun, deref(record->args), saved_args);
        break;
    case CLOSURE:
        if (closure_slot(fun, CLOSURE_KIND) == SymLambda) {
            args = eval_args_on_cells(&record->args);
            record->args = ref_of(args);
            if (traced) trace_enter(traced, args);
            value = call_lambda_on_cells(fun, args, cells);   // the record keeps fun and args
            if (traced) trace_exit(traced, value);
        } else {
            args = deref(record->args);
            if (traced) trace_enter(traced, args);
            args = apply_closure(fun, args);
            record->args = ref_of(args);   // the expansion
            if (traced) trace_exit(traced, args);
            value = eval_form(args);
        }
        break;
    case CONS: {
        if (!consp(cdr(fun))) signal_error_at_form("bad function");
        Node* head = car(fun);
        if (head == SymLambda) {
            args = eval_arg_list(deref(record->args));
            record->args = ref_of(args);
            fun = expression_closure(fun, SymLambda);
            record->fun = ref_of(fun);
            value = apply_closure(fun, args);
        } else if (head == SymMacro) {
            fun = expression_closure(fun, SymMacro);
            record->fun = ref_of(fun);
            args = apply_closure(fun, deref(record->args));
            record->args = ref_of(args);   // the expansion
            value = eval_form(args);
        } else {
            signal_error_at_form("bad function type");
        }
        break;
    }
    default:
        signal_error_at_form("bad function");
    }
    return value;
}

// The ends of the untraced calls of SUBRs, FSUBRs and LAMBDA closures, each in a
// native frame of its own that eval_call hands the call to as its last act: a
// nested call then holds only the native frame of its own kind of call, and that
// frame holds only what the kind needs. Each leaves the call's level. What a
// call keeps alive is in its record, which each finds again as the innermost.

// A SUBR's evaluated arguments stay alive for the whole call: the fetchers
// advance current_args past the cells they take, but the record keeps the list
// until the routine returns (apply_function's `args` does the same). So a
// built-in may hold the values it fetched in plain locals across allocations.
[[gnu::noinline]] static Node* finish_subr_call() {
    Node* cells = CellTop;   // the argument cells taken from here on go when the call returns
    Node* args = eval_args_on_cells(&own_form_record()->args);
    FormRecord* record = own_form_record();
    record->args = ref_of(args);
    Node* value = call_subr_on_cells(deref(record->fun), args, deref(record->saved_args), cells);
    CallDepth--;
    return value;
}

// An FSUBR's argument forms are part of the calling form, alive as long as it is.
[[gnu::noinline]] static Node* finish_fsubr_call(Node* fun, Node* args, Node* saved_args) {
    Node* value = run_builtin(fun, args, saved_args);
    CallDepth--;
    return value;
}

[[gnu::noinline]] static Node* finish_lambda_call() {
    Node* cells = CellTop;   // the argument cells taken from here on go when the call returns
    Node* args = eval_args_on_cells(&own_form_record()->args);
    FormRecord* record = own_form_record();
    record->args = ref_of(args);
    Node* value = call_lambda_on_cells(deref(record->fun), args, cells);   // the record keeps both
    CallDepth--;
    return value;
}

[[gnu::noinline]] static Node* finish_cold_call(Node* traced, FormRecord* record, Node* saved_args) {
    Node* value = eval_call_cold(traced, record, saved_args);
    CallDepth--;
    return value;
}

// The rest of a call whose record is pushed and whose function value is fun: the
// finishing routine of its kind, eval_call_cold's for the rare ones.
[[gnu::always_inline]] static inline Node* finish_call(Node* fun, Node* args, Node* saved_args) {
    if (fun && fun->type == SUBR) [[likely]]
        return finish_subr_call();
    if (fun && fun->type == FSUBR) return finish_fsubr_call(fun, args, saved_args);
    if (fun && fun->type == CLOSURE && closure_slot(fun, CLOSURE_KIND) == SymLambda) return finish_lambda_call();
    return finish_cold_call(NIL, own_form_record(), saved_args);
}

// A call whose function position is a symbol that names a lexical function, an
// unbound one or one that may be traced. Whether the call is traced is settled
// before the lookup, which may signal an error whose break loop changes
// *TRACELIST*.
[[gnu::noinline]] static Node* eval_symbol_call(Node* symbol, Node* args, Node* saved_args) {
    bool traced = (EvalDuties & DUTY_TRACE) && traced_symbol(symbol);
    Node* global = symbol_function(symbol);
    Node* fun = FunEnv == NIL && global != UnboundMarker ? global : lookup_function(symbol);
    own_form_record()->fun = ref_of(fun);
    if (traced) [[unlikely]]
        return finish_cold_call(symbol, own_form_record(), saved_args);
    return finish_call(fun, args, saved_args);
}

// The call's record is pushed and its function found here, the common case of
// a symbol's global function without a call: no lexical functions, a function
// set, no tracing.
Node* eval_call(Node* form) {
    check_native_stack();
    Node* saved_args = current_args;
    Node* fun = car(form);
    Node* args = cdr(form);
    FormRecord* record = push_form_record(form, fun, args, saved_args);
    if (symbolp(fun)) {
        Node* global = symbol_function(fun);
        if (FunEnv != NIL || global == UnboundMarker || EvalDuties & DUTY_TRACE) [[unlikely]]
            return eval_symbol_call(fun, args, saved_args);
        fun = global;
        record->fun = ref_of(fun);
    }
    return finish_call(fun, args, saved_args);
}

// The same values in new conses of the heap, for lists that outlive the call.
// Its callers' forms need not be under evaluation, so the list is protected.
Node* eval_arg_list(Node* list) {
    ProtectScope keep(&list);
    Node* cells = CellTop;
    Node* values = copy_stack_cells(eval_args_on_cells(&list));
    CellTop = cells;
    return values;
}

Node* apply_function(Node* fun, Node* args) {
    check_native_stack();
    Node* saved_args = current_args;
    ProtectScope keep(&fun, &args, &saved_args);
    if (symbolp(fun)) {
        Node* symbol = fun;
        while (symbol_function(symbol) == UnboundMarker)
            signal_continuable_error("try evaluating symbol again", "unbound function", symbol);
        fun = symbol_function(symbol);
    }
    if (!fun) signal_error_at_form("null function");
    switch (fun->type) {
    case SUBR:
        return run_builtin(fun, args, saved_args);
    case CLOSURE:
        if (closure_slot(fun, CLOSURE_KIND) != SymLambda) signal_error_at_form("bad function");
        return apply_closure(fun, args);
    case CONS:
        if (!consp(cdr(fun))) signal_error_at_form("bad function");
        if (car(fun) != SymLambda) signal_error_at_form("bad function type");
        fun = expression_closure(fun, SymLambda);
        return apply_closure(fun, args);
    default:
        signal_error_at_form("bad function");
    }
}


Node* eval_next_form(Node** list) {
    if (!consp(*list)) signal_error("too few arguments", *list);
    Node* form = car(*list);
    *list = cdr(*list);
    return eval_form(form);
}

Node* eval_next_form_typed(int type, Node** list) {
    Node* value = eval_next_form(list);
    if (!form_has_type(value, type)) bad_arg_type(value);
    return value;
}

Node* eval_body(Node* body) {
    Node* value = NIL;
    ProtectScope keep(&body);
    for (; consp(body); body = cdr(body)) value = eval_form(car(body));
    return value;
}

void mark_backtrace_roots(void (*mark)(Node*)) {
    for (int32_t i = 0; i <= CallDepth; i++) {
        const FormRecord& record = BacktraceStack[i];
        mark(deref(record.form));
        mark(deref(record.fun));
        mark(deref(record.args));
        mark(deref(record.saved_args));
    }
}

// -- Built-ins ---------------------------------------------------------------

Node* subr_eval() {
    Node* expr = next_arg();
    last_arg();
    return eval_form(expr);
}

Node* subr_apply() {
    Node* fun = next_arg();
    Node* args = next_arg_list();
    last_arg();
    return apply_function(fun, args);
}

Node* subr_funcall() {
    Node* fun = next_arg();
    return apply_function(fun, current_args);
}
