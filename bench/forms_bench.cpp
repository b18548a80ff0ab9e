// forms_bench.cpp: the cost of one pass of the loops and exits that every
// program's inner loop is made of: a PROG driven by GO, DOTIMES with and without
// a body, a THROW out of a CATCH, a RETURN-FROM out of a BLOCK, DO with parallel
// stepping and a LET. Each benchmark evaluates one form that makes PASSES passes
// and reports the time per pass ("per_pass"); the DOTIMES cases give the loop's
// own share, to be subtracted from the cases that run inside a DOTIMES.
#include <benchmark/benchmark.h>

#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

constexpr int PASSES = 1000;

// Reads one expression from text through a string stream; NIL when there is none.
Node* forms_bench_read(const char* text) {
    Node* stream = new_text_stream(text);
    Node* expr = NIL;
    ProtectScope keep(&stream, &expr);
    if (!read_expr(stream, &expr)) return NIL;
    return expr;
}

// Evaluates form inside a frame that every error and stray exit lands in, so a
// failing form ends its benchmark instead of the process. No C++ object with a
// destructor lives here: a jump may leave eval_form at any point.
bool forms_bench_eval(Node* form) {
    ContextFrame frame;
    begin_context(&frame, CTX_TOP_LEVEL | CTX_BREAK_LEVEL | CTX_CLEANUP, T);
    volatile bool ok = true;
    if (_setjmp(frame.resume) == 0)
        eval_form(form);
    else
        ok = false;
    end_context(&frame);
    return ok;
}

class FormsBench : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override { init_system(); }

    // Evaluates setup (a definition, or NIL) once, then form once per iteration.
    void run(benchmark::State& state, const char* setup, const char* text) {
        if (setup && !forms_bench_eval(forms_bench_read(setup))) {
            state.SkipWithError("the setup form failed");
            return;
        }
        Node* form = forms_bench_read(text);
        ProtectScope keep(&form);
        for (auto _ : state) {
            if (!forms_bench_eval(form)) {
                state.SkipWithError("the form failed");
                break;
            }
        }
        state.counters["per_pass"] = benchmark::Counter(
            PASSES, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
};

BENCHMARK_F(FormsBench, ProgGoLoop)(benchmark::State& state) {
    run(state,
        "(defun go-loop (n) (prog ((i 0)) top (setq i (1+ i)) (if (< i n) (go top)) (return i)))",
        "(go-loop 1000)");
}

BENCHMARK_F(FormsBench, TagbodyGoInDotimes)(benchmark::State& state) {
    run(state, nullptr, "(dotimes (i 1000) (tagbody (go a) (setq i 0) a))");
}

BENCHMARK_F(FormsBench, DotimesEmpty)(benchmark::State& state) {
    run(state, nullptr, "(dotimes (i 1000))");
}

BENCHMARK_F(FormsBench, DotimesSetq)(benchmark::State& state) {
    run(state, nullptr, "(let ((x 0)) (dotimes (i 1000) (setq x i)))");
}

BENCHMARK_F(FormsBench, CatchThrowInDotimes)(benchmark::State& state) {
    run(state, nullptr, "(dotimes (i 1000) (catch 'k (throw 'k i)))");
}

BENCHMARK_F(FormsBench, BlockReturnFromInDotimes)(benchmark::State& state) {
    run(state, nullptr, "(dotimes (i 1000) (block b (return-from b i)))");
}

BENCHMARK_F(FormsBench, DoParallelStep)(benchmark::State& state) {
    run(state, nullptr, "(do ((i 0 (1+ i)) (j 0 i)) ((= i 1000) j))");
}

BENCHMARK_F(FormsBench, LetInDotimes)(benchmark::State& state) {
    run(state, nullptr, "(dotimes (i 1000) (let ((a i) (b 2)) b))");
}

}  // namespace
