// Consing garbage while a list of live conses stays reachable, or while many
// stack roots are in use: the time per allocation should not grow with either,
// since the heap grows with them and each collection's marking is paid for by
// as many allocations.
#include <benchmark/benchmark.h>

#include "memory/memory.h"
#include "symbols/init.h"
#include "toplevel/startup.h"

namespace {

Node* LiveList = NIL;   // protected for the whole run

void BM_ConsWithLiveData(benchmark::State& state) {
    init_system();
    LiveList = NIL;
    ProtectScope keep(&LiveList);
    for (int64_t i = 0; i < state.range(0); i++) LiveList = new_cons(NIL, LiveList);
    int32_t collections = GcCount;
    for (auto _ : state) benchmark::DoNotOptimize(new_cons(NIL, NIL));
    state.SetItemsProcessed(state.iterations());
    state.counters["collections"] = GcCount - collections;
    state.counters["nodes"] = NodeCount;
}
BENCHMARK(BM_ConsWithLiveData)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(2000000);

// The same with little alive but many stack roots in use, as at the bottom of a
// deep recursion: EvalStack entries and cells of the cell stack, half each.
// Every collection marks them all, so the heap grows with them too.
void BM_ConsUnderStackRoots(benchmark::State& state) {
    init_system();
    static Node* nothing = NIL;
    int top = EvalStackTop;
    Node* cell_top = CellTop;
    int64_t half = state.range(0) / 2;
    check_eval_stack(static_cast<int>(half));
    for (int64_t i = 0; i < half; i++) protect(&nothing);
    for (int64_t i = 0; i < half; i++) push_cell(NIL);
    int32_t collections = GcCount;
    for (auto _ : state) benchmark::DoNotOptimize(new_cons(NIL, NIL));
    state.SetItemsProcessed(state.iterations());
    state.counters["collections"] = GcCount - collections;
    state.counters["nodes"] = NodeCount;
    CellTop = cell_top;
    EvalStackTop = top;
}
BENCHMARK(BM_ConsUnderStackRoots)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(2000000);

}  // namespace
