// errors.cpp: error reports, break loops and the Lisp face of both (ERROR, CERROR,
// BREAK, CLEAN-UP, TOP-LEVEL, CONTINUE, ERRSET).
#include "errors/errors.h"

#include <cstdio>

#include "eval/context.h"
#include "eval/eval.h"
#include "eval/hooks.h"
#include "library/args.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "printer/printer.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

// Decides what becomes of a run-time error: a break loop, a jump to an enclosing trap, or a report
// and a return to the current level's prompt. signal_error and signal_continuable_error try the
// break loop first when it is enabled, then signal_to_errset, which comes back only if no trap
// took the error, and last report_and_return. break_loop runs a nested listener over
// read_eval_print until it is continued, cleaned up or out of input. BreakLevel counts the loops
// now open and supplies the number in their prompts. The built-ins at the end check their
// arguments and then enter these same paths.
int16_t BreakLevel = 0;

void init_debug_state() {
    poll_at_next_step();
    // -1 stands for an empty record: current_form reads an entry only from depth 0 up.
    CallDepth = -1;
    init_backtrace();
    BreakLevel = 0;
}

Node* current_form() {
    if (CallDepth >= 0) return recorded_form(CallDepth);
    return UnboundMarker;
}

// A null SymBreakEnable counts as disabled, so an error signalled before that symbol is set does
// not read through it.
static bool break_enabled() { return SymBreakEnable && symbol_value(SymBreakEnable) != NIL; }

// The culprit may be a new node: printing to a string stream allocates.
void print_error_report(const char* header, const char* continuation, const char* message,
                        Node* culprit) {
    ProtectScope keep(&culprit);
    errout_putstr(header);
    errout_putstr(": ");
    errout_putstr(message);
    // NIL can be a culprit in its own right and is printed after the dash; only UnboundMarker
    // leaves the culprit out.
    if (culprit == UnboundMarker) {
        errout_putstr("\n");
    } else {
        errout_putstr(" - ");
        errout_print(culprit);
    }
    if (continuation) {
        errout_putstr("if continued: ");
        errout_putstr(continuation);
        errout_putstr("\n");
    }
}

// -- Listeners ---------------------------------------------------------------

void record_input(Node* expr) {
    // Shifted oldest first, or one value would spread through all the slots. With a, b, c, d held
    // from the oldest to the newest, recording e leaves b, c, d, e.
    set_symbol_value(SymHistoryPlus3, symbol_value(SymHistoryPlus2));
    set_symbol_value(SymHistoryPlus2, symbol_value(SymHistoryPlus));
    set_symbol_value(SymHistoryPlus, symbol_value(SymHistoryMinus));
    set_symbol_value(SymHistoryMinus, expr);
}

void record_result(Node* value) {
    set_symbol_value(SymHistoryStar3, symbol_value(SymHistoryStar2));
    set_symbol_value(SymHistoryStar2, symbol_value(SymHistoryStar));
    set_symbol_value(SymHistoryStar, value);
}

// Runs one turn of a listener and returns false when there is nothing left to read. The caller
// must protect the slot behind expr, which holds the form first and then its value.
bool read_eval_print(const char* prompt, ListenStreams streams, Node** expr) {
    bool debug = streams == LISTEN_DEBUG_IO;
    if (debug)
        debug_putstr(prompt);
    else
        stdout_putstr(prompt);
    if (!read_expr(symbol_value(debug ? SymDebugIo : SymStandardInput), expr)) return false;
    // Recorded before the evaluation, so a form that ends in an error is in the input history,
    // while the result history gets only values of forms that finished.
    record_input(*expr);
    *expr = eval_form(*expr);
    record_result(*expr);
    if (debug)
        debug_print(*expr);
    else
        stdout_print(*expr);
    return true;
}

// An error no trap took: reported, then what was typed or pasted after the
// failing input is dropped with the rest of the line, and the current level
// prompts again.
[[noreturn]] static void report_and_return(const char* message, Node* culprit) {
    print_error_report("error", nullptr, message, culprit);
    console_discard_input();
    jump_to_break_level();
}

// Outcomes of a break loop.
enum { BREAK_STAY = 0, BREAK_CLEAN_UP = 1, BREAK_CONTINUE = 2 };

void break_loop(const char* header, const char* continuation, const char* message,
                Node* culprit, bool continuable) {
    ProtectScope keep_culprit(&culprit);
    print_error_report(header, continuation, message, culprit);
    console_flush();
    // Input waiting from before the error is dropped, so that the break loop does not take it as
    // its own commands.
    console_discard_input();
    if (symbol_value(SymTraceEnable) != NIL) {
        Node* limit = symbol_value(SymTraceLimit);
        print_backtrace(fixnump(limit) ? static_cast<int16_t>(fixnum_value(limit)) : -1);
    }
    Node* expr = NIL;
    ProtectScope keep(&expr);
    BreakLevel++;
    ContextFrame frame;
    begin_context(&frame, CTX_BREAK_LEVEL | CTX_CONTINUE | CTX_CLEANUP, T);
    // Volatile because a jump may land back at the _setjmp after the variable has changed, and an
    // ordinary local would then have no defined value.
    volatile int outcome = BREAK_STAY;
    // The value is the kind of jump that landed. A jump to this break level takes the default
    // case, leaves the outcome at BREAK_STAY and prompts again at the same level.
    switch (_setjmp(frame.resume)) {
    case CTX_CLEANUP:
        outcome = BREAK_CLEAN_UP;
        break;
    case CTX_CONTINUE:
        // The frame is still open here, so a refused continue can come back to this loop's own
        // prompt.
        if (!continuable) abort_with_error("this error can't be continued");
        debug_putstr("[ continue from break loop ]\n");
        outcome = BREAK_CONTINUE;
        break;
    default:   // the first pass, or an error reported at this level
        break;
    }
    while (outcome == BREAK_STAY) {
        char prompt[16];
        std::snprintf(prompt, sizeof prompt, "%d> ", BreakLevel);
        // End of input counts as a clean-up, otherwise the loop would prompt for ever.
        if (!read_eval_print(prompt, LISTEN_DEBUG_IO, &expr)) outcome = BREAK_CLEAN_UP;
    }
    // The frame is closed and the level lowered before the jump below, which then goes to the
    // enclosing level and not back into this loop.
    end_context(&frame);
    BreakLevel--;
    if (outcome == BREAK_CLEAN_UP) jump_to_break_level();
}

void signal_error(const char* message, Node* culprit) {
    ProtectScope keep(&culprit);
    // Break loops come before traps: when they are enabled, even an error inside ERRSET opens one.
    if (break_enabled()) {
        break_loop("error", nullptr, message, culprit, false);
        // break_loop returns only when continued, which it refuses for this call; the line upholds
        // the promise not to return.
        abort_with_error("this error can't be continued");
    }
    signal_to_errset(message, culprit);
    report_and_return(message, culprit);
}

void signal_error_at_form(const char* message) { signal_error(message, current_form()); }

// With break loops disabled this does not return either: the error goes to a trap or back to a
// prompt.
void signal_continuable_error(const char* continuation, const char* message, Node* culprit) {
    ProtectScope keep(&culprit);
    if (break_enabled()) {
        break_loop("error", continuation, message, culprit, true);
        return;
    }
    signal_to_errset(message, culprit);
    report_and_return(message, culprit);
}

void abort_with_error(const char* message) {
    // Without any frame there is nowhere to report to and return from.
    if (!CurrentContext) fatal_error(message);
    signal_to_errset(message, UnboundMarker);
    report_and_return(message, UnboundMarker);
}

void enter_break(const char* message, Node* culprit) {
    // Opens the loop whether or not break loops are enabled for errors.
    break_loop("break", "return from BREAK", message, culprit, true);
}

void bad_arg_type(Node* value) { signal_error("bad argument type", value); }
void too_few_args() { signal_error("too few arguments", current_args); }
void too_many_args() { signal_error("too many arguments", current_args); }

// -- Built-ins ---------------------------------------------------------------

Node* subr_error() {
    Node* message = next_arg_string();
    // The default differs from an explicit NIL, which is reported as the culprit.
    Node* culprit = more_args() ? next_arg() : UnboundMarker;
    last_arg();
    signal_error(string_text(message), culprit);
}

Node* subr_cerror() {
    Node* continuation = next_arg_string();
    Node* message = next_arg_string();
    Node* culprit = more_args() ? next_arg() : UnboundMarker;
    last_arg();
    // The break loop evaluates whatever is typed and may collect, while the texts of both strings
    // are still in use.
    ProtectScope keep(&continuation, &message, &culprit);
    signal_continuable_error(string_text(continuation), string_text(message), culprit);
    return NIL;
}

Node* subr_break() {
    Node* message = more_args() ? next_arg_string() : NIL;
    Node* culprit = more_args() ? next_arg() : UnboundMarker;
    last_arg();
    ProtectScope keep(&message, &culprit);
    enter_break(message ? string_text(message) : "**BREAK**", culprit);
    return NIL;
}

Node* subr_clean_up() {
    // Surplus arguments are reported before the jump, which does not return.
    last_arg();
    jump_to_previous_level();
}

Node* subr_top_level() {
    last_arg();
    jump_to_top_level();
}

Node* subr_continue() {
    last_arg();
    jump_to_continue();
}

// ERRSET: the flag is not evaluated; T when absent.
Node* fsubr_errset() {
    Node* form = next_arg();
    Node* flag = more_args() ? next_arg() : T;
    last_arg();
    Node* result = NIL;
    ProtectScope keep(&form, &flag, &result);
    ContextFrame frame;
    // The flag travels in the frame as the trap's print flag, for the code that signals the error.
    begin_context(&frame, CTX_ERROR, flag);
    if (_setjmp(frame.resume) == 0) {
        result = eval_form(form);
        // The value is wrapped in a list to tell it from a failure: a form that yields 3 gives
        // (3), one that yields NIL gives (NIL), and a trapped error gives plain NIL.
        result = new_cons(result, NIL);
    } else {
        // Set again because result may have changed since _setjmp and cannot be relied on after
        // the jump.
        result = NIL;
    }
    end_context(&frame);
    return result;
}
