// How the heap grows: after a collection for a node it holds at least four times
// its live data and a free node for each stack root in use; after one for a
// refused block it grows by one Segment at most; the Segment numbers stop below
// the memory-access scratch area.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "eval/context.h"
#include "memory/memory.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"
#include "workspace/workspace.h"

namespace {

class GrowthWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
    void TearDown() override { AllocCount = DEFAULT_ALLOC_COUNT; }
};

// The collect-always build collects at every allocation: it hoards less.
constexpr int SCALE = GC_STRESS ? 20 : 1;

Node* Hoard = NIL;

// Holds n more conses on Hoard, protected by the caller.
void hoard_conses(int n) {
    for (int i = 0; i < n; i++) Hoard = new_cons(NIL, Hoard);
}

// Hoards at least n conses, then the free nodes too but the last few, so that
// the next collection finds almost every node in use.
void fill_heap(int n) {
    hoard_conses(n);
    while (FreeCount > 10) Hoard = new_cons(NIL, Hoard);
}

TEST_F(GrowthWorld, NodeCollectionKeepsFourTimesTheLiveData) {
    Hoard = NIL;
    ProtectScope keep(&Hoard);
    for (int live : {5000 / SCALE, 50000 / SCALE, 200000 / SCALE}) {
        SCOPED_TRACE(live);
        fill_heap(live);
        find_memory(FOR_NODE);
        EXPECT_GE(FreeCount, AllocCount);
        EXPECT_GE(FreeCount, FREE_PER_LIVE * (NodeCount - FreeCount)) << "three free for each in use";
        // Growth stops as soon as the rule holds: one Segment fewer would break it.
        int32_t less = FreeCount - AllocCount;
        EXPECT_TRUE(less < AllocCount || less < FREE_PER_LIVE * (NodeCount - AllocCount - less));
    }
}

// A deep recursion keeps little alive but holds many EvalStack entries and
// cells, all marked at every collection: the heap leaves a free node for each,
// or collections come every few allocations and the recursion takes time that
// grows with the square of its depth.
TEST_F(GrowthWorld, NodeCollectionCountsTheStackRoots) {
    constexpr int ENTRIES = 20000;
    constexpr int CELLS = 30000;
    static Node* nothing = NIL;
    Hoard = NIL;
    ProtectScope keep(&Hoard);
    int top = EvalStackTop;
    Node* cell_top = CellTop;
    check_eval_stack(ENTRIES);
    for (int i = 0; i < ENTRIES; i++) protect(&nothing);
    for (int i = 0; i < CELLS; i++) push_cell(NIL);
    fill_heap(5000 / SCALE);
    find_memory(FOR_NODE);
    int32_t live = NodeCount - FreeCount;
    int64_t roots = int64_t(EvalStackSlots - EvalStackTop) + (CellTop - CellBase);
    EXPECT_GE(roots, ENTRIES + CELLS);
    EXPECT_GE(FreeCount, FREE_PER_LIVE * live + roots) << "a free node for each root in use";
    // Growth stops as soon as the rule holds: one Segment fewer would break it.
    int32_t less = FreeCount - AllocCount;
    EXPECT_TRUE(less < AllocCount || less < FREE_PER_LIVE * live + roots);
    CellTop = cell_top;
    EvalStackTop = top;
}

TEST_F(GrowthWorld, BlockCollectionGrowsOneSegmentAtMost) {
    Hoard = NIL;
    ProtectScope keep(&Hoard);
    fill_heap(30000 / SCALE);
    int32_t segments = SegmentCount;
    find_memory(FOR_BLOCK);
    EXPECT_EQ(SegmentCount, segments + 1) << "fewer than AllocCount were free";
    EXPECT_LT(FreeCount, NodeCount - FreeCount) << "the live data was not doubled";
}

TEST_F(GrowthWorld, RefusedSegmentIsNoErrorWhileNodesRemain) {
    Hoard = NIL;
    ProtectScope keep(&Hoard);
    hoard_conses(10000 / SCALE);
    AllocCount = 0;
    find_memory(FOR_NODE);   // cannot grow, yet returns
    int32_t free = FreeCount;
    EXPECT_GT(free, 0);
    hoard_conses(free);      // every free node can still be handed out
    EXPECT_EQ(FreeList, NIL);
}

const Segment* last_segment() {
    const Segment* last = SegmentList;
    while (last->next) last = last->next;
    return last;
}

// Segment numbers 0xF000 and up name the scratch area, never a Segment. The
// smallest Segments reach that limit quickly. The last number below it is the
// reserve's: once every node is handed out, its Segment takes that number.
TEST_F(GrowthWorld, SegmentNumbersStopBelowTheScratchArea) {
    AllocCount = 1;
    while (add_segment()) {}
    EXPECT_EQ(SegmentCount, SCRATCH_SEGMENT_NUMBER - 2);
    EXPECT_EQ(last_segment()->number, SCRATCH_SEGMENT_NUMBER - 2);
    EXPECT_GT(SegmentCount, INT16_MAX) << "the count is wider than 16 bits";

    Hoard = NIL;
    ProtectScope keep(&Hoard);
    ContextFrame trap;
    begin_context(&trap, CTX_ERROR, NIL);   // a silent trap for "insufficient node space"
    volatile bool failed = false;
    if (_setjmp(trap.resume) == 0)
        for (;;) Hoard = new_cons(NIL, Hoard);
    else
        failed = true;
    end_context(&trap);
    EXPECT_TRUE(failed);
    EXPECT_EQ(last_segment()->number, SCRATCH_SEGMENT_NUMBER - 1);
    EXPECT_EQ(last_segment()->count, RESERVE_NODES);
}

// A heap of the smallest Segments has more of them than a reader may number,
// its newest nodes in the last: its world restores with AllocCount unchanged,
// into Segments as large as the number allows.
TEST_F(GrowthWorld, WorldOfTheSmallestSegmentsRestores) {
    AllocCount = 1;
    while (add_segment()) {}
    ASSERT_GT(SegmentCount, INT16_MAX);
    Node* symbol = intern_symbol("KEPT");
    set_symbol_value(symbol, new_cons(new_fixnum(7), NIL));   // from the last Segments
    char dir[] = "/tmp/klyve-growth-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/w.wks";
    ASSERT_TRUE(save_workspace(path.c_str()));
    EXPECT_TRUE(restore_workspace(path.c_str()));
    std::remove(path.c_str());
    rmdir(dir);
    EXPECT_EQ(AllocCount, 1);
    EXPECT_LE(SegmentCount, INT16_MAX);
    Node* kept = symbol_value(intern_symbol("KEPT"));
    ASSERT_TRUE(is_type(kept, CONS));
    EXPECT_EQ(car(kept), new_fixnum(7));
    EXPECT_EQ(cdr(kept), NIL);
}

}  // namespace
