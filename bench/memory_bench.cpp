// The heap's speed: consing with collections happening, a full collection of a
// heap of live conses, marking one long list, and sweeping a heap of garbage.
#include <benchmark/benchmark.h>

#include "memory/memory.h"
#include "symbols/init.h"

namespace {

// Grows the heap up front so that building a structure starts no collection.
void reserve_free_nodes(int wanted) {
    int16_t saved = AllocCount;
    AllocCount = MAX_SEGMENT_NODES;
    while (FreeCount < wanted + MAX_SEGMENT_NODES)
        if (!add_segment()) break;
    AllocCount = saved;
}

// A balanced tree of about n conses, built bottom up in a protected location.
Node* build_tree(int n) {
    if (n <= 0) return NIL;
    Node* left = build_tree((n - 1) / 2);
    ProtectScope keep(&left);
    Node* right = build_tree(n - 1 - (n - 1) / 2);
    return new_cons(left, right);
}

// new_cons in a loop while a live list of range(0) conses stays reachable: each
// collection marks the live list and sweeps the rest.
void BM_ConsAllocation(benchmark::State& state) {
    init_system();
    Node* live = NIL;
    ProtectScope keep(&live);
    for (int i = 0; i < state.range(0); i++) live = new_cons(NIL, live);
    int32_t collections = GcCount;
    for (auto _ : state) benchmark::DoNotOptimize(new_cons(NIL, NIL));
    state.SetItemsProcessed(state.iterations());
    state.counters["collections"] = GcCount - collections;
}
BENCHMARK(BM_ConsAllocation)->Arg(0)->Arg(10000)->Arg(100000);

// One full collection of a heap whose range(0) conses form a live tree.
void BM_CollectLiveTree(benchmark::State& state) {
    init_system();
    reserve_free_nodes(static_cast<int>(state.range(0)));
    Node* tree = build_tree(static_cast<int>(state.range(0)));
    ProtectScope keep(&tree);
    for (auto _ : state) collect_garbage();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectLiveTree)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One full collection whose marking is dominated by a single list of range(0)
// cells (pointer reversal down the cdrs and back).
void BM_MarkLongList(benchmark::State& state) {
    init_system();
    reserve_free_nodes(static_cast<int>(state.range(0)));
    Node* list = NIL;
    ProtectScope keep(&list);
    for (int i = 0; i < state.range(0); i++) list = new_cons(new_fixnum(i & 0xff), list);
    for (auto _ : state) collect_garbage();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MarkLongList)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A collection of a heap of range(0) nodes that are nearly all garbage: the
// sweep's cost.
void BM_SweepGarbageHeap(benchmark::State& state) {
    init_system();
    reserve_free_nodes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < state.range(0); i++) new_cons(NIL, NIL);
        state.ResumeTiming();
        collect_garbage();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SweepGarbageHeap)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
