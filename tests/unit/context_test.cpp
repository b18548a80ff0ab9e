// Non-local exits: what a jump restores and the order in which cleanup forms run.
#include <gtest/gtest.h>

#include "eval/closures.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

namespace {

class ContextWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

Node* list2(Node* a, Node* b) {
    ProtectScope keep(&a, &b);
    return new_cons(a, new_cons(b, NIL));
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

TEST_F(ContextWorld, FetchersCheckTypesAndCounts) {
    Node* args = list2(new_fixnum(1), T);
    ProtectScope keep(&args);
    current_args = args;
    EXPECT_EQ(fixnum_value(next_arg_fixnum()), 1);
    EXPECT_TRUE(more_args());
    EXPECT_EQ(next_arg_symbol(), T);
    EXPECT_FALSE(more_args());

    // A type error leaves current_args at the offending argument.
    ContextFrame trap;
    current_args = args;
    begin_context(&trap, CTX_ERROR, NIL);
    if (_setjmp(trap.resume) == 0) next_arg_symbol();
    end_context(&trap);
    EXPECT_EQ(current_args, args) << "the trap restores the arguments saved at begin_context";
    current_args = NIL;
}

TEST_F(ContextWorld, EqualWalksLongListsIteratively) {
    Node* a = NIL;
    Node* b = NIL;
    ProtectScope keep(&a, &b);
    // Every allocation collects in the stress build: keep the list short there.
    const int length = GC_STRESS ? 3000 : 200000;
    for (int i = 0; i < length; i++) {
        a = new_cons(new_fixnum(i % 100), a);
        b = new_cons(new_fixnum(i % 100), b);
    }
    EXPECT_TRUE(is_equal(a, b));
    set_car(b, T);
    EXPECT_FALSE(is_equal(a, b));
}

TEST_F(ContextWorld, NeedsExtension) {
    struct Case { const char* name; bool needs; };
    for (const Case& c : {Case{"init.lsp", false}, Case{"a.b_c", false}, Case{"init", true},
                          Case{"a.b-c", true}, Case{"lib.d\\init", true}, Case{"dir.x/file", true},
                          Case{"", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needs_extension(c.name), c.needs);
    }
}

}  // namespace
