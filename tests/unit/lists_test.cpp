// lists_test.cpp: built-ins given a list that is circular through its cdrs, as
// an argument or (through APPLY) as the argument list itself. A walk that
// applies a SUBR test or function, or that only builds or counts, never passes
// the evaluator's poll, so the built-in must poll the keyboard itself: a pending
// interrupt (SIGINT from a pipe) ends it at the top level.
#include <gtest/gtest.h>

#include "circular.h"

#include <cstring>

#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

class CircularListWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

Node* read_text(const char* text) {
    Node* stream = NIL;
    Node* value = NIL;
    ProtectScope keep(&stream, &value);
    stream = new_text_stream(text);
    EXPECT_TRUE(read_expr(stream, &value));
    return value;
}

struct CircularCase {
    const char* args;    // argument forms, evaluated; C and D are circular lists (1 2 3 1 2 3 ...)
    Builtin routine;
    int circle_from;     // -1, or the argument from which the argument list repeats
};

TEST_F(CircularListWorld, WalksOverACircularListStayInterruptible) {
    const CircularCase cases[] = {
        {"(9 C)", subr_member, -1},
        {"(9 C)", subr_assoc, -1},
        {"(9 C)", subr_remove, -1},
        {"(9 8 C)", subr_subst, -1},
        {"('((8 . 9)) C)", subr_sublis, -1},
        {"(C 5)", subr_sublis, -1},   // the pairs are circular and hold no pair
        {"(NIL C)", subr_sublis, -1},   // no pairs: nothing is tested on the way
        {"(C)", subr_last, -1},
        {"(C)", subr_length, -1},
        {"(C D)", subr_equal, -1},
        {"(#'ATOM C)", subr_mapc, -1},
        {"(#'ATOM C)", subr_mapcar, -1},
        {"(#'ATOM C)", subr_mapl, -1},
        {"(C)", subr_append, -1},
        {"(C)", subr_reverse, -1},
        {"(C (LIST 4))", subr_nconc, -1},
        {"((LIST 4) C (LIST 5))", subr_nconc, -1},
        // Argument lists without end, as APPLY passes them on.
        {"(1 2)", subr_add, 0},
        {"(1 2)", subr_max, 0},
        {"(1)", subr_le, 0},
        {"(6 4)", subr_gcd, 0},
        {"(1 2)", subr_list, 0},
        {"(\"ab\")", subr_strcat, 0},
        {"(NIL)", subr_append, 0},
        {"(NIL)", subr_nconc, 0},
        {"(#'LIST NIL)", subr_mapcar, 1},
        {"(1 NIL)", subr_member, 0},   // the keyword search never ends
        {"(1 C)", subr_delete, -1},    // last: it unlinks cells, leaving a shorter circle
    };
    Node* circular = NIL;
    Node* args = NIL;
    ProtectScope keep(&circular, &args);
    circular = read_text("(1 2 3)");
    set_cdr(cdr(cdr(circular)), circular);
    set_symbol_value(intern_symbol("C"), circular);
    // D: another circle of the same elements, so that EQUAL walks both.
    args = read_text("(1 2 3)");
    set_cdr(cdr(cdr(args)), args);
    set_symbol_value(intern_symbol("D"), args);
    for (const CircularCase& c : cases) {
        SCOPED_TRACE(c.args);
        args = eval_arg_list(read_text(c.args));
        if (c.circle_from >= 0) close_circle(args, c.circle_from);
        ContextFrame frame;
        begin_context(&frame, CTX_TOP_LEVEL, T);
        volatile bool finished = false;
        if (_setjmp(frame.resume) == 0) {
            // Set after the arguments are evaluated: only the built-in's own
            // poll can see it.
            InterruptRequested = 1;
            current_args = args;
            c.routine();
            finished = true;
        }
        end_context(&frame);
        current_args = NIL;
        EXPECT_FALSE(finished);
        EXPECT_EQ(InterruptRequested, 0) << "the interrupt was taken";
        InterruptRequested = 0;
    }
}

}  // namespace
