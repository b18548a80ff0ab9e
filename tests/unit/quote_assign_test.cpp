// quote_assign_test.cpp: backquote expansion of templates too long for a walk that
// recurses along the cdrs (each level of such a walk would also hold EvalStack
// entries, so a few thousand elements already overflow it).
#include <gtest/gtest.h>

#include "forms/quote_assign.h"
#include "memory/memory.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

class BackquoteWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

// Appends value to the list whose first and last cells are *head and *last.
void append_cell(Node** head, Node** last, Node* value) {
    Node* cell = new_cons(value, NIL);
    if (*last)
        set_cdr(*last, cell);
    else
        *head = cell;
    *last = cell;
}

Node* marker_form(Node* marker, Node* symbol) {
    Node* rest = new_cons(symbol, NIL);
    return new_cons(marker, rest);
}

TEST_F(BackquoteWorld, LongTemplateIsCopiedWithItsCommasExpanded) {
    // A stress build collects in every allocation: fewer elements keep it quick
    // and still pass the depth at which a recursive walk gives out.
    const int length = GC_STRESS ? 2500 : 100000;
    Node* v = intern_symbol("V");
    Node* l = intern_symbol("L");
    Node* a = intern_symbol("A");
    Node* b = intern_symbol("B");
    Node* spliced = NIL;
    Node* tmpl = NIL;
    Node* last = NIL;
    Node* element = NIL;
    Node* result = NIL;
    ProtectScope keep(&spliced, &tmpl, &last, &element, &result);
    set_symbol_value(v, intern_symbol("X"));
    spliced = new_cons(b, NIL);
    spliced = new_cons(a, spliced);
    set_symbol_value(l, spliced);

    // Every 1000th element is (COMMA V), every 1000th from the 500th (COMMA-AT L),
    // the others small (preset) fixnums; the template ends in plain elements.
    for (int i = 0; i < length; i++) {
        if (i % 1000 == 0)
            element = marker_form(SymComma, v);
        else if (i % 1000 == 500)
            element = marker_form(SymCommaAt, l);
        else
            element = new_fixnum(i % 200);
        append_cell(&tmpl, &last, element);
    }

    result = expand_backquote(tmpl);

    int splices = 0;
    Node* r = result;
    Node* r_last = NIL;
    for (int i = 0; i < length; i++) {
        if (i % 1000 == 0) {
            ASSERT_TRUE(consp(r)) << "element " << i;
            EXPECT_EQ(car(r), symbol_value(v)) << "element " << i;
            r_last = r;
            r = cdr(r);
        } else if (i % 1000 == 500) {
            // Two fresh cells holding A and B, not the cells of L's value.
            ASSERT_TRUE(consp(r) && consp(cdr(r))) << "element " << i;
            EXPECT_EQ(car(r), a) << "element " << i;
            EXPECT_EQ(car(cdr(r)), b) << "element " << i;
            EXPECT_NE(r, spliced);
            EXPECT_NE(cdr(r), cdr(spliced));
            splices++;
            r_last = cdr(r);
            r = cdr(cdr(r));
        } else {
            ASSERT_TRUE(consp(r) && fixnump(car(r))) << "element " << i;
            EXPECT_EQ(fixnum_value(car(r)), i % 200) << "element " << i;
            r_last = r;
            r = cdr(r);
        }
    }
    EXPECT_EQ(r, NIL);
    EXPECT_EQ(splices, length / 1000);
    EXPECT_NE(r_last, last);   // the plain tail is copied too, not shared
    EXPECT_EQ(cdr(cdr(spliced)), NIL);   // L's value is left as it was
}

}  // namespace
