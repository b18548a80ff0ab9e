// The cost of a non-local exit: beginning a frame and jumping back to it.
#include <benchmark/benchmark.h>

#include <csetjmp>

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

// The same jump landing in a BlockFrame, whose resumption point __builtin_setjmp
// stores in the routine that begins it.
[[gnu::noinline]] void jump_into_block_frame() {
    BlockFrame frame;
    begin_context(&frame, CTX_THROW | CTX_BLOCK_FRAME, T);
    if (__builtin_setjmp(frame.resume) == 0) jump_to_context(&frame, CTX_THROW, T);
    end_context(&frame);
}

void BM_JumpToBlockFrame(benchmark::State& state) {
    init_system();
    for (auto _ : state) jump_into_block_frame();
}
BENCHMARK(BM_JumpToBlockFrame);

// The jumps alone, from range(0) native frames down: _longjmp, __builtin_longjmp,
// and a C++ exception caught where the frame is, the way a named call's block
// could be resumed instead. The exception unwinds every frame between, and a
// catch that is not its target throws it on.
jmp_buf LongjmpTarget;
void* BuiltinTarget[5];
struct BlockExit {
    const void* target;
};

[[gnu::noinline]] void longjmp_from(int depth) {
    if (depth == 0) _longjmp(LongjmpTarget, 1);
    if (depth > 0) longjmp_from(depth - 1);
    benchmark::ClobberMemory();
}
[[gnu::noinline]] void builtin_longjmp_from(int depth) {
    if (depth == 0) __builtin_longjmp(BuiltinTarget, 1);
    if (depth > 0) builtin_longjmp_from(depth - 1);
    benchmark::ClobberMemory();
}
[[gnu::noinline]] void throw_from(int depth, const void* target) {
    if (depth == 0) throw BlockExit{target};
    if (depth > 0) throw_from(depth - 1, target);
    benchmark::ClobberMemory();
}

[[gnu::noinline]] void land_longjmp(int depth) {
    if (_setjmp(LongjmpTarget) == 0) longjmp_from(depth);
}
[[gnu::noinline]] void land_builtin_longjmp(int depth) {
    if (__builtin_setjmp(BuiltinTarget) == 0) builtin_longjmp_from(depth);
}
[[gnu::noinline]] void land_throw(int depth) {
    int frame = 0;
    try {
        throw_from(depth, &frame);
    } catch (const BlockExit& exit) {
        if (exit.target != &frame) throw;
    }
}

void BM_Longjmp(benchmark::State& state) {
    for (auto _ : state) land_longjmp(static_cast<int>(state.range(0)));
}
BENCHMARK(BM_Longjmp)->Arg(1)->Arg(20);

void BM_BuiltinLongjmp(benchmark::State& state) {
    for (auto _ : state) land_builtin_longjmp(static_cast<int>(state.range(0)));
}
BENCHMARK(BM_BuiltinLongjmp)->Arg(1)->Arg(20);

void BM_ThrowException(benchmark::State& state) {
    for (auto _ : state) land_throw(static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ThrowException)->Arg(1)->Arg(20);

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
