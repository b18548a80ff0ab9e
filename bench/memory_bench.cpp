// The heap's speed: consing with collections happening, a full collection of a
// heap of live conses, marking one long list, sweeping a heap of garbage, and
// the mark and the sweep timed apart in a heap twice its live data.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "memory/memory.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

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

// -- The two phases apart ------------------------------------------------------
// A heap about twice its live data (a program that has run a while leaves four
// times): each collection marks the live nodes and sweeps the live and the garbage
// alike. The phases are timed from inside the collection: the routine run before
// marking starts the clock, a root marker registered after all the others reads
// it once everything reachable is marked, and the routine run after the sweep
// reads it again. Live nodes are those the sweep keeps (the interpreter's own
// world included); swept nodes are all but the preset ones.

using Clock = std::chrono::steady_clock;
bool PhaseTiming = false;
Clock::time_point CollectionStart, MarkEnd;
double MarkSeconds = 0, SweepSeconds = 0;

int phase_start() {
    CollectionStart = Clock::now();
    return 0;
}
void phase_marked(void (*)(Node*)) {
    if (PhaseTiming) MarkEnd = Clock::now();
}
void phase_swept(int) {
    Clock::time_point end = Clock::now();
    MarkSeconds += std::chrono::duration<double>(MarkEnd - CollectionStart).count();
    SweepSeconds += std::chrono::duration<double>(end - MarkEnd).count();
}

// A cheap pseudo-random bit, the same sequence in every run.
uint32_t Seed = 1;
bool coin() {
    Seed = Seed * 1103515245u + 12345u;
    return (Seed >> 16) & 1;
}

// Garbage between the live nodes, about one for every two, so that the sweep
// meets live and dead nodes mixed as in a running program.
void maybe_garbage() {
    if (coin()) new_cons(NIL, NIL);
}

Node* build_mixed_tree(int n) {
    if (n <= 0) return NIL;
    maybe_garbage();
    Node* left = build_mixed_tree((n - 1) / 2);
    ProtectScope keep(&left);
    Node* right = build_mixed_tree(n - 1 - (n - 1) / 2);
    return new_cons(left, right);
}

enum Shape { LIST, TREE, SYMBOLS, SCATTERED };

// The cells of list relinked in a random order, so that following the cdrs jumps
// about the heap as in a structure built and rebuilt over a long run. Nothing
// allocates while the cells are held in the native array.
Node* scatter(Node* list) {
    std::vector<Node*> cells;
    for (Node* p = list; p; p = cdr(p)) cells.push_back(p);
    for (size_t i = cells.size(); i > 1; i--) {
        Seed = Seed * 1103515245u + 12345u;
        std::swap(cells[i - 1], cells[(Seed >> 8) % i]);
    }
    for (size_t i = 0; i + 1 < cells.size(); i++) set_cdr(cells[i], cells[i + 1]);
    if (cells.empty()) return NIL;
    set_cdr(cells.back(), NIL);
    return cells.front();
}

// About n live nodes of the given shape.
Node* build_shape(Shape shape, int n) {
    Node* result = NIL;
    Node* symbol = NIL;
    Node* vector = NIL;
    ProtectScope keep(&result, &symbol, &vector);
    switch (shape) {
    case LIST:
    case SCATTERED:
        for (int i = 0; i < n; i++) {
            maybe_garbage();
            result = new_cons(new_fixnum(i & 0xff), result);
        }
        if (shape == SCATTERED) result = scatter(result);
        break;
    case TREE:
        result = build_mixed_tree(n);
        break;
    case SYMBOLS:
        // Seven nodes each: the list cell, a symbol and its name, an array of
        // four holding a flonum, a string and a one-element list.
        for (int i = 0; i < n / 7; i++) {
            maybe_garbage();
            symbol = new_symbol("s");
            vector = new_vector(4);
            set_symbol_value(symbol, vector);
            vector_set(vector, 0, new_flonum(i));
            vector_set(vector, 1, new_string("x"));
            maybe_garbage();
            vector_set(vector, 2, new_cons(new_fixnum(i & 0xff), NIL));
            result = new_cons(symbol, result);
        }
        break;
    }
    return result;
}

void grow_heap_to(int32_t nodes) {
    int16_t saved = AllocCount;
    AllocCount = 1000;
    while (NodeCount < nodes)
        if (!add_segment()) break;
    AllocCount = saved;
}

void BM_CollectionPhases(benchmark::State& state) {
    Shape shape = static_cast<Shape>(state.range(0));
    int n = static_cast<int>(state.range(1));
    init_system();
    register_root_marker(phase_marked);
    set_collection_routines(phase_start, phase_swept);
    PhaseTiming = true;
    Seed = 1;
    grow_heap_to(NodeCount + n + n / 2 + n / 10);
    Node* live = build_shape(shape, n);
    ProtectScope keep(&live);
    collect_garbage();
    int32_t live_nodes = NodeCount - FreeCount - 640;
    grow_heap_to(2 * live_nodes + 640);
    int32_t swept_nodes = NodeCount - 640;
    MarkSeconds = SweepSeconds = 0;
    for (auto _ : state) {
        double before = MarkSeconds + SweepSeconds;
        while (FreeList) new_cons(NIL, NIL);
        collect_garbage();
        state.SetIterationTime(MarkSeconds + SweepSeconds - before);
    }
    PhaseTiming = false;
    double runs = static_cast<double>(state.iterations());
    state.counters["live"] = live_nodes;
    state.counters["swept"] = swept_nodes;
    state.counters["mark_ns_per_live"] = MarkSeconds * 1e9 / runs / live_nodes;
    state.counters["sweep_ns_per_node"] = SweepSeconds * 1e9 / runs / swept_nodes;
}
BENCHMARK(BM_CollectionPhases)
    ->ArgNames({"shape", "n"})
    ->Args({LIST, 10000})->Args({LIST, 100000})->Args({LIST, 1000000})
    ->Args({TREE, 10000})->Args({TREE, 100000})->Args({TREE, 1000000})
    ->Args({SYMBOLS, 100000})->Args({SYMBOLS, 1000000})
    ->Args({SCATTERED, 100000})->Args({SCATTERED, 1000000})
    ->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
