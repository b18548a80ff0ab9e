// walk_test.cpp: the list walks of memory/walk.h: a circular list ends under the
// quiet bound, a bound taken at the start stays put while the heap grows, and the
// two-cell walks end at an odd list's last cell without stepping past it.
#include <gtest/gtest.h>

#include <vector>

#include "memory/memory.h"
#include "memory/walk.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

class WalkWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

// The fixnums 1..n in a list, its last cdr `tail`.
Node* numbers(int n, Node* tail) {
    Node* list = tail;
    ProtectScope keep(&list);
    for (int i = n; i >= 1; i--) list = new_cons(new_fixnum(i), list);
    return list;
}

// (1 2 3 1 2 3 ...)
Node* circle_of_three() {
    Node* list = numbers(3, NIL);
    set_cdr(cdr(cdr(list)), list);
    return list;
}

TEST_F(WalkWorld, ACircularListEndsUnderTheQuietBound) {
    Node* list = circle_of_three();
    ProtectScope keep(&list);
    int32_t count = 0;
    for (Node* cell : quiet_walk(list)) {
        EXPECT_EQ(fixnum_value(car(cell)), count % 3 + 1);
        count++;
    }
    EXPECT_EQ(count, NodeCount);
    count = 0;
    for (Node* p : quiet_pairs(list)) {
        EXPECT_TRUE(consp(p));
        count += 2;
    }
    EXPECT_EQ(count, NodeCount + NodeCount % 2);
}

// The heap grows on the walk's first step: the live bound follows it, the bound
// taken at the start does not.
TEST_F(WalkWorld, TheStartBoundStaysWhereTheHeapWasWhenTheWalkBegan) {
    Node* list = circle_of_three();
    ProtectScope keep(&list);
    struct Case { bool live; };
    for (Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.live ? "live bound" : "start bound");
        const int32_t start = NodeCount;
        int32_t count = 0;
        auto step = [&] {
            if (count++ == 0) {
                ASSERT_TRUE(add_segment());
            }
        };
        if (c.live)
            for ([[maybe_unused]] Node* cell : quiet_walk(list)) step();
        else
            for ([[maybe_unused]] Node* cell : quiet_walk(list, NodeCount)) step();
        ASSERT_GT(NodeCount, start);
        EXPECT_EQ(count, c.live ? NodeCount : start);
    }
}

// (1 2 3 4 5) and (1 2 3 4 . 5): the pairs walks hand out 1, 3 and 5, or 1 and 3,
// and end there; a polled walk leaves its position at the atom that ended it.
TEST_F(WalkWorld, PairWalksEndAtTheLastCellOfAnOddList) {
    Node* odd = NIL;
    Node* dotted = NIL;
    Node* position = NIL;
    ProtectScope keep(&odd, &dotted, &position);
    odd = numbers(5, NIL);
    dotted = numbers(4, new_fixnum(5));
    struct Case { Node** list; std::vector<int> cars; Node* end; };
    for (const Case& c : {Case{&odd, {1, 3, 5}, NIL}, Case{&dotted, {1, 3}, new_fixnum(5)}}) {
        std::vector<int> quiet;
        for (Node* p : quiet_pairs(*c.list)) quiet.push_back(fixnum_value(car(p)));
        EXPECT_EQ(quiet, c.cars);
        std::vector<int> polled;
        position = *c.list;
        for (Node* p : polled_pairs(&position)) polled.push_back(fixnum_value(car(p)));
        EXPECT_EQ(polled, c.cars);
        EXPECT_EQ(position, c.end);
    }
}

}  // namespace
