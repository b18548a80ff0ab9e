// forms_circular_test.cpp: special forms given a list that is circular through
// its cdrs where they walk it without evaluating anything on each step (a
// spliced backquote value or a template of atoms, a LET binding list of plain
// symbols, FLET definitions, CASE clauses, COND clauses that are atoms, a LOOP
// body of atoms). Each step allocates, so the walk must poll the keyboard itself:
// a pending interrupt (SIGINT from a pipe) ends it at the top level.
#include <gtest/gtest.h>

#include "circular.h"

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

class CircularFormWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

Node* read_form_text(const char* text) {
    Node* stream = NIL;
    Node* value = NIL;
    ProtectScope keep(&stream, &value);
    stream = new_text_stream(text);
    EXPECT_TRUE(read_expr(stream, &value));
    return value;
}

// circle_at names the argument form made circular; WHOLE makes the list of
// argument forms itself circular.
constexpr int WHOLE = -2;

struct CircularFormCase {
    const char* forms;   // the unevaluated argument forms of the special form
    Builtin routine;
    int circle_at;       // the argument form made circular, -1 for none, or WHOLE
    int circle_from;     // the cell of that form from which it repeats
};

TEST_F(CircularFormWorld, WalksOverACircularListStayInterruptible) {
    const CircularFormCase cases[] = {
        // C is the circular list (1 2 3 1 2 3 ...), spliced into a template.
        {"((A (COMMA-AT C) B))", fsubr_backquote, -1, 0},
        {"((X Y Z) 1)", fsubr_let, 0, 0},
        {"((X Y Z) 1)", fsubr_let_star, 0, 1},
        {"(((F (X) X) (G (Y) Y)) 1)", fsubr_flet, 0, 0},
        {"(((F (X) X) (G (Y) Y)) 1)", fsubr_labels, 0, 0},
        // Clauses chosen without evaluating anything: keys that never match.
        {"(1 (2 A) (3 B))", fsubr_case, WHOLE, 1},
        // Clauses skipped without evaluating anything, a body of atoms alone, a
        // template of atoms.
        {"(1 2)", fsubr_cond, WHOLE, 0},
        {"(A B)", fsubr_loop, WHOLE, 0},
        {"((A B))", fsubr_backquote, 0, 0},
    };
    Node* circular = NIL;
    Node* forms = NIL;
    ProtectScope keep(&circular, &forms);
    circular = read_form_text("(1 2 3)");
    close_circle(circular, 0);
    set_symbol_value(intern_symbol("C"), circular);
    for (const CircularFormCase& c : cases) {
        SCOPED_TRACE(c.forms);
        forms = read_form_text(c.forms);
        if (c.circle_at == WHOLE) {
            close_circle(forms, c.circle_from);
        } else if (c.circle_at >= 0) {
            Node* form = forms;
            for (int i = 0; i < c.circle_at; i++) form = cdr(form);
            close_circle(car(form), c.circle_from);
        }
        ContextFrame frame;
        begin_context(&frame, CTX_TOP_LEVEL, T);
        volatile bool finished = false;
        if (_setjmp(frame.resume) == 0) {
            // The one evaluation inside (of C) must not reach the evaluator's
            // own poll: only the form's walk may take the interrupt.
            PollCountdown = 100;
            InterruptRequested = 1;
            current_args = forms;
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
