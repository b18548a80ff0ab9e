// Numeric and string built-ins called directly: what their allocations are and
// that a copy never runs past the block it fills.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "memory/memory.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

class ArithWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
    void TearDown() override { current_args = NIL; }
};

// A list of the values, kept alive by the caller's ProtectScope on *list.
void build_list(Node** list, std::initializer_list<Node*> values) {
    *list = NIL;
    Node* const* items = values.begin();
    for (size_t i = values.size(); i-- > 0;) *list = new_cons(items[i], *list);
}

Node* call_builtin(Builtin fn, Node* args) {
    current_args = args;
    Node* value = fn();
    current_args = NIL;
    return value;
}

// Every argument and result here is a preset fixnum, so nothing is taken from
// the FreeList (the preset nodes are never on it), even in a stress build.
TEST_F(ArithWorld, SmallIntegerArithmeticAllocatesNothing) {
    Node* args = NIL;
    ProtectScope keep(&args);
    build_list(&args, {new_fixnum(12), new_fixnum(-3), new_fixnum(2)});
    struct Case { const char* name; Builtin fn; int32_t value; };
    for (const Case& c : {Case{"+", subr_add, 11}, Case{"-", subr_sub, 13}, Case{"*", subr_mul, -72},
                          Case{"/", subr_div, -2}, Case{"REM", subr_rem, 0}, Case{"MAX", subr_max, 12},
                          Case{"LOGAND", subr_logand, 0}, Case{"GCD", subr_gcd, 1}}) {
        SCOPED_TRACE(c.name);
        int32_t free_before = FreeCount;
        Node* value = call_builtin(c.fn, args);
        EXPECT_EQ(FreeCount, free_before);
        ASSERT_TRUE(fixnump(value));
        EXPECT_EQ(fixnum_value(value), c.value);
    }
    int32_t free_before = FreeCount;
    EXPECT_EQ(call_builtin(subr_lt, args), NIL);
    EXPECT_EQ(FreeCount, free_before);
}

// No numeric built-in hands back one of its arguments, even when the value is
// unchanged.
TEST_F(ArithWorld, ResultsAreNewNodes) {
    Node* big = new_fixnum(100000);
    Node* real = NIL;
    Node* args = NIL;
    ProtectScope keep(&big, &real, &args);
    real = new_flonum(2.5);
    struct Case { const char* name; Builtin fn; bool on_real; };
    for (const Case& c : {Case{"+", subr_add, false}, Case{"MAX", subr_max, false}, Case{"TRUNCATE", subr_truncate, false},
                          Case{"*", subr_mul, true}, Case{"FLOAT", subr_float, true}, Case{"LOGAND", subr_logand, true}}) {
        SCOPED_TRACE(c.name);
        Node* arg = c.on_real ? real : big;
        build_list(&args, {arg});
        Node* value = call_builtin(c.fn, args);
        EXPECT_NE(value, arg);
        ASSERT_EQ(value->type, arg->type);
        if (c.on_real) EXPECT_EQ(flonum_value(value), 2.5);
        else EXPECT_EQ(fixnum_value(value), 100000);
    }
}

// A string may hold a NUL among its characters; STRCAT copies each text only up
// to its first NUL, and the rest of the result's block stays NUL-filled.
TEST_F(ArithWorld, StrcatStopsAtEmbeddedNul) {
    Node* first = new_string_n("a\0bc", 4);
    Node* second = NIL;
    Node* args = NIL;
    ProtectScope keep(&first, &second, &args);
    second = new_string("de");
    build_list(&args, {first, second});
    Node* value = call_builtin(subr_strcat, args);
    ASSERT_TRUE(stringp(value));
    EXPECT_EQ(string_length(value), 4 + 2 + 1);
    EXPECT_STREQ(string_text(value), "ade");
    for (int i = 3; i < string_length(value); i++) EXPECT_EQ(string_text(value)[i], '\0') << i;
}

// Case conversion of a copy covers every character, the ones after a NUL too.
TEST_F(ArithWorld, UpcaseCopiesPastEmbeddedNul) {
    Node* text = new_string_n("ab\0cd", 5);
    Node* args = NIL;
    ProtectScope keep(&text, &args);
    build_list(&args, {text});
    Node* value = call_builtin(subr_string_upcase, args);
    ASSERT_TRUE(stringp(value));
    ASSERT_EQ(string_length(value), 6);
    EXPECT_EQ(std::memcmp(string_text(value), "AB\0CD", 6), 0);
    EXPECT_EQ(std::memcmp(string_text(text), "ab\0cd", 6), 0) << "the argument is left alone";
}

}  // namespace
