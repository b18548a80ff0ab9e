// The list built-ins under load: searches that apply their test to every
// element, the copiers, the map family and a small word-count program. Each
// benchmark builds a fresh world, evaluates its setup forms once and then
// times the evaluation of one form read from a string stream.
#include <benchmark/benchmark.h>

#include <csetjmp>

#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

// The forms of a text, in order; the list is kept as the value of a symbol so
// that collections during the run leave it alone.
Node* read_forms(const char* text) {
    Node* stream = new_text_stream(text);
    Node* head = NIL;
    Node* tail = NIL;
    Node* form = NIL;
    ProtectScope keep(&stream, &head, &form);
    while (read_expr(stream, &form)) {
        Node* cell = new_cons(form, NIL);
        if (head == NIL)
            head = cell;
        else
            set_cdr(tail, cell);
        tail = cell;
    }
    return head;
}

const char* const SETUP = R"(
(setq big nil)
(dotimes (i 1000) (setq big (cons i big)))
(setq alist (mapcar (lambda (x) (cons x x)) big))
(setq tree (list big (list big big) big))
(setq words nil)
(dotimes (i 50) (setq words (append '(the cat and the hat sat on a mat with the bat) words)))
(defun count-words (ws)
  (let ((table nil))
    (mapc (lambda (w)
            (let ((entry (assoc w table)))
              (if entry (rplacd entry (1+ (cdr entry)))
                  (setq table (cons (cons w 1) table)))))
          ws)
    table))
)";

// Runs the setup once, then times one form. An error anywhere lands in the
// frame and ends the benchmark with the message.
void run_form(benchmark::State& state, const char* form_text) {
    init_system();
    Node* keeper = intern_symbol("*BENCH-FORMS*");
    set_symbol_value(keeper, read_forms(SETUP));
    ContextFrame frame;
    begin_context(&frame, CTX_TOP_LEVEL | CTX_BREAK_LEVEL | CTX_CLEANUP, T);
    if (_setjmp(frame.resume) != 0) {
        end_context(&frame);
        state.SkipWithError("the benchmark's Lisp code signalled an error");
        return;
    }
    for (Node* p = symbol_value(keeper); consp(p); p = cdr(p)) eval_form(car(p));
    set_symbol_value(keeper, read_forms(form_text));
    Node* form = car(symbol_value(keeper));
    for (auto _ : state) benchmark::DoNotOptimize(eval_form(form));
    end_context(&frame);
}

void BM_MemberLast(benchmark::State& state) { run_form(state, "(member 0 big)"); }
BENCHMARK(BM_MemberLast);

void BM_MemberTestNot(benchmark::State& state) { run_form(state, "(member 5 big :test-not #'<)"); }
BENCHMARK(BM_MemberTestNot);

void BM_AssocLast(benchmark::State& state) { run_form(state, "(assoc 0 alist)"); }
BENCHMARK(BM_AssocLast);

void BM_Length(benchmark::State& state) { run_form(state, "(length big)"); }
BENCHMARK(BM_Length);

void BM_Reverse(benchmark::State& state) { run_form(state, "(reverse big)"); }
BENCHMARK(BM_Reverse);

void BM_Append(benchmark::State& state) { run_form(state, "(append big big)"); }
BENCHMARK(BM_Append);

void BM_Remove(benchmark::State& state) { run_form(state, "(remove 7 big)"); }
BENCHMARK(BM_Remove);

void BM_Subst(benchmark::State& state) { run_form(state, "(subst 'x 7 tree)"); }
BENCHMARK(BM_Subst);

void BM_Sublis(benchmark::State& state) { run_form(state, "(sublis '((7 . x) (8 . y)) tree)"); }
BENCHMARK(BM_Sublis);

void BM_MapcarBuiltin(benchmark::State& state) { run_form(state, "(mapcar #'list big big)"); }
BENCHMARK(BM_MapcarBuiltin);

void BM_MapcarLambda(benchmark::State& state) { run_form(state, "(mapcar (lambda (x) x) big)"); }
BENCHMARK(BM_MapcarLambda);

void BM_DeleteCopy(benchmark::State& state) { run_form(state, "(delete 7 (append big nil))"); }
BENCHMARK(BM_DeleteCopy);

void BM_CountWords(benchmark::State& state) { run_form(state, "(count-words words)"); }
BENCHMARK(BM_CountWords);

}  // namespace
