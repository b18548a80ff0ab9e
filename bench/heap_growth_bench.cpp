// Consing garbage while a list of live conses stays reachable: the time per
// allocation should not grow with the live data, since the heap grows with it
// and each collection's marking is paid for by as many allocations.
#include <benchmark/benchmark.h>

#include "memory/memory.h"
#include "symbols/init.h"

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

}  // namespace
