// Non-local exits: what a jump restores and the order in which cleanup forms run.
#include <gtest/gtest.h>

#include "eval/closures.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

class ContextWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

Node* list2(Node* a, Node* b) {
    ProtectScope keep(&a, &b);
    return new_cons(a, new_cons(b, NIL));
}

Node* read_text(const char* text) {
    Node* stream = NIL;
    Node* value = NIL;
    ProtectScope keep(&stream, &value);
    stream = new_text_stream(text);
    EXPECT_TRUE(read_expr(stream, &value));
    return value;
}

TEST_F(ContextWorld, JumpRestoresSavedState) {
    Node* keep_me = new_cons(T, NIL);
    ProtectScope keep(&keep_me);
    int top_before = EvalStackTop;
    int16_t depth_before = CallDepth;
    Node* env_before = VarEnv;

    ContextFrame frame;
    begin_context(&frame, CTX_THROW, T);
    volatile int passes = 0;
    if (_setjmp(frame.resume) == 0) {
        passes = passes + 1;
        // Disturb everything a jump must put back.
        static Node* scratch = NIL;
        protect(&scratch);
        protect(&scratch);
        CallDepth = 42;
        current_args = keep_me;
        VarEnv = new_cons(NIL, VarEnv);
        bind_dynamic(SymBreakEnable);
        set_symbol_value(SymBreakEnable, T);
        throw_to_tag(T, keep_me);
    } else {
        passes = passes + 10;
    }
    end_context(&frame);
    EXPECT_EQ(passes, 11);
    EXPECT_EQ(ExitValue, keep_me);
    EXPECT_EQ(EvalStackTop, top_before);
    EXPECT_EQ(CallDepth, depth_before);
    EXPECT_EQ(VarEnv, env_before);
    EXPECT_EQ(current_args, NIL);
    EXPECT_EQ(symbol_value(SymBreakEnable), NIL) << "dynamic bindings are undone";
    EXPECT_EQ(DynBindings, NIL);
}

// Each cleanup form pushes a marker onto a global list, so the list shows the order.
TEST_F(ContextWorld, CleanupFormsRunInnermostFirstInTheirOwnBindings) {
    Node* log = intern_symbol("CLEANUP-LOG");
    set_symbol_value(log, NIL);
    // (SET 'CLEANUP-LOG (CONS <marker> CLEANUP-LOG)) built in C++.
    auto cleanup = [&](const char* marker) {
        Node* m = intern_symbol(marker);
        Node* quote_log = list2(SymQuote, log);
        Node* quote_m = NIL;
        ProtectScope keep(&m, &quote_log, &quote_m);
        quote_m = list2(SymQuote, m);
        Node* cons_form = new_cons(intern_symbol("CONS"), list2(quote_m, log));
        ProtectScope keep2(&cons_form);
        Node* set_form = new_cons(intern_symbol("SET"), list2(quote_log, cons_form));
        return new_cons(set_form, NIL);
    };
    Node* outer_forms = cleanup("OUTER");
    Node* inner_forms = NIL;
    ProtectScope keep(&outer_forms, &inner_forms);
    inner_forms = cleanup("INNER");

    ContextFrame target, outer, inner;
    begin_context(&target, CTX_THROW, T);
    if (_setjmp(target.resume) == 0) {
        begin_context(&outer, CTX_UNWIND, outer_forms);
        begin_context(&inner, CTX_UNWIND, inner_forms);
        throw_to_tag(T, NIL);
    }
    end_context(&target);
    Node* order = symbol_value(log);
    ASSERT_TRUE(consp(order));
    EXPECT_STREQ(symbol_name(car(order)), "OUTER");
    ASSERT_TRUE(consp(cdr(order)));
    EXPECT_STREQ(symbol_name(car(cdr(order))), "INNER");
    EXPECT_EQ(CurrentContext, nullptr);
}

TEST_F(ContextWorld, SearchesFindInnermostMatchingFrame) {
    Node* tag = intern_symbol("TAG");
    ContextFrame outer, inner;
    volatile int landed = 0;
    begin_context(&outer, CTX_THROW, tag);
    if (_setjmp(outer.resume) == 0) {
        begin_context(&inner, CTX_THROW, tag);
        if (_setjmp(inner.resume) == 0) {
            throw_to_tag(tag, T);
        } else {
            landed = 1;
        }
        end_context(&inner);
    } else {
        landed = 2;
    }
    end_context(&outer);
    EXPECT_EQ(landed, 1);
}

// A body run in a frame gives its last value, or the value that a jump of one of
// the frame's kinds brings; either way the frame is unlinked and the EvalStack
// is as it was.
TEST_F(ContextWorld, BodyInFrameGivesItsValueOrTheJumpValue) {
    struct Case { uint16_t kinds; const char* tag; const char* body; Node* value; };
    for (const Case& c : {Case{CTX_THROW, "TAG", "(1 2 3)", new_fixnum(3)},
                          Case{CTX_THROW, "TAG", "()", NIL},
                          Case{CTX_THROW, "TAG", "((throw 'tag 7) 8)", new_fixnum(7)},
                          Case{CTX_RETURN, "NAME", "((return-from name 5) 6)", new_fixnum(5)},
                          Case{CTX_RETURN | CTX_THROW, "NAME", "((throw 'name) 6)", NIL}}) {
        SCOPED_TRACE(c.body);
        Node* body = read_text(c.body);
        ProtectScope keep(&body);
        int top_before = EvalStackTop;
        Node* value = eval_body_in_frame(c.kinds, intern_symbol(c.tag), body);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(EvalStackTop, top_before);
        EXPECT_EQ(CurrentContext, nullptr);
    }
}

// A form that cuts the body list behind the walk leaves the rest of the walk
// reachable only from the walk itself: the collection it runs must keep it.
TEST_F(ContextWorld, BodyInFrameKeepsItsPositionWhenTheListIsCut) {
    Node* body = read_text("(head (progn (rplacd cut nil) (gc) 2) 3)");
    ProtectScope keep(&body);
    set_symbol_value(intern_symbol("CUT"), body);
    Node* value = eval_body_in_frame(CTX_RETURN, intern_symbol("CUT"), cdr(body));
    EXPECT_EQ(value, new_fixnum(3));
    EXPECT_EQ(cdr(body), NIL);
}

}  // namespace
