// The argument fetchers of the built-ins, and the other helpers they share:
// structural equality and the file-name extension test.
#include <gtest/gtest.h>

#include "eval/context.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

class ArgsWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

Node* list2(Node* a, Node* b) {
    ProtectScope keep(&a, &b);
    return new_cons(a, new_cons(b, NIL));
}

TEST_F(ArgsWorld, FetchersCheckTypesAndCounts) {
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

TEST_F(ArgsWorld, EqualWalksLongListsIteratively) {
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

}  // namespace
