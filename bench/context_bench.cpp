// The cost of a non-local exit: beginning a frame and jumping back to it.
#include <benchmark/benchmark.h>

#include "eval/context.h"
#include "memory/memory.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

void BM_JumpToContext(benchmark::State& state) {
    init_system();
    for (auto _ : state) {
        ContextFrame frame;
        begin_context(&frame, CTX_THROW, T);
        if (_setjmp(frame.resume) == 0) jump_to_context(&frame, CTX_THROW, T);
        end_context(&frame);
    }
}
BENCHMARK(BM_JumpToContext);

// A throw that searches past a few frames and unwinds them.
void BM_ThrowPastFrames(benchmark::State& state) {
    init_system();
    Node* tag = intern_symbol("TARGET");
    for (auto _ : state) {
        ContextFrame target, f1, f2, f3;
        begin_context(&target, CTX_THROW, tag);
        if (_setjmp(target.resume) == 0) {
            begin_context(&f1, CTX_RETURN, NIL);
            begin_context(&f2, CTX_GO, NIL);
            begin_context(&f3, CTX_THROW, T);
            throw_to_tag(tag, T);
        }
        end_context(&target);
    }
}
BENCHMARK(BM_ThrowPastFrames);

}  // namespace
