// The cost of arithmetic-heavy and string-heavy Lisp programs, each read from a
// string stream and evaluated, and of one call of the n-ary engine.
#include <benchmark/benchmark.h>

#include "eval/eval.h"
#include "memory/memory.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

// Evaluates every expression of the text; the value of the last one.
Node* eval_text(const char* text) {
    Node* stream = new_text_stream(text);
    Node* expr = NIL;
    Node* value = NIL;
    ProtectScope keep(&stream, &expr, &value);
    while (read_expr(stream, &expr)) value = eval_form(expr);
    return value;
}

// The one expression of the text, protected by being the value of a symbol.
Node* read_call(const char* text) {
    Node* stream = new_text_stream(text);
    Node* expr = NIL;
    ProtectScope keep(&stream, &expr);
    read_expr(stream, &expr);
    set_symbol_value(intern_symbol("*BENCH-FORM*"), expr);
    return expr;
}

// Integer and float arithmetic in a loop: wrapping products, remainders, mixed
// division, comparisons and the one-argument functions.
const char* const ARITH_PROGRAM =
    "(defun arith-loop (n)"
    "  (let ((acc 0) (f 0.0) (hits 0))"
    "    (dotimes (i n)"
    "      (setq acc (rem (+ (* acc 31) i) 1000003))"
    "      (setq f (+ f (/ (float i) 3.0) (sqrt (abs (- f 1.5)))))"
    "      (if (< acc (truncate f) 2000000) (setq hits (1+ hits)))"
    "      (setq hits (logand (+ hits (gcd acc 12)) 65535)))"
    "    (list acc hits)))";

void BM_ArithmeticProgram(benchmark::State& state) {
    init_system();
    eval_text(ARITH_PROGRAM);
    Node* call = read_call("(arith-loop 1000)");
    for (auto _ : state) benchmark::DoNotOptimize(eval_form(call));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ArithmeticProgram);

// Building, cutting, converting, trimming and comparing strings in a loop.
const char* const STRING_PROGRAM =
    "(defun string-loop (n)"
    "  (let ((s \"\") (count 0))"
    "    (dotimes (i n)"
    "      (setq s (strcat (subseq s 0 (min (length s) 40))"
    "                      (string-upcase \"abc\" :start 1)"
    "                      (string (+ 65 (rem i 26)))))"
    "      (if (string-lessp s \"zzz\" :end1 3) (setq count (1+ count)))"
    "      (setq s (string-trim \" \" (strcat \" \" s \" \")))"
    "      (if (string= s (nstring-downcase (string-upcase s))) (setq count (1+ count))))"
    "    (list count (length s))))";

void BM_StringProgram(benchmark::State& state) {
    init_system();
    eval_text(STRING_PROGRAM);
    Node* call = read_call("(string-loop 1000)");
    for (auto _ : state) benchmark::DoNotOptimize(eval_form(call));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_StringProgram);

// One call of + on three small fixnums: fetching, adding and a preset result.
void BM_AddThreeFixnums(benchmark::State& state) {
    init_system();
    Node* args = new_cons(new_fixnum(3), NIL);
    ProtectScope keep(&args);
    args = new_cons(new_fixnum(2), args);
    args = new_cons(new_fixnum(1), args);
    for (auto _ : state) {
        current_args = args;
        benchmark::DoNotOptimize(subr_add());
    }
    current_args = NIL;
}
BENCHMARK(BM_AddThreeFixnums);

}  // namespace
