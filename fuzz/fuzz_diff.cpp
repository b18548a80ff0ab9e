// fuzz_diff.cpp: the analysis of closure bodies against the plain evaluator.
// The bytes choose a program as they do for fuzz_eval (forms.h); it runs twice,
// each time in a fresh world, first with every body walked by the plain
// evaluator and then with bodies analysed, and everything it prints (values,
// output, error reports) must be the same text. Node addresses may differ: the
// digits after ": #" in an opaque printed form are left out of the comparison.
// A difference is a finding: both texts go to standard error, then abort().
//
// How much memory each evaluator keeps may differ (what a call keeps alive while
// it runs, and when), and so may the collections: a run whose output shows
// them (ROOM, the collection report, *GC-HOOK* or *GC-FLAG* left set) or that
// its memory or collection budget ended is not compared. Nor is a run that ran
// out of stack: how deep a recursion gets first depends on each evaluator's
// frames, and with it how many evaluations and polls come before the abort.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eval/analyse.h"
#include "forms.h"
#include "harness.h"
#include "memory/memory.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

namespace {

// Each program runs twice: on a tenth of the evaluation target's step budget
// the pair costs less than one run there, and a program cut off by the budget
// is cut at the same poll both times, so it is still compared.
constexpr int DIFF_POLL_BUDGET = DEFAULT_POLL_BUDGET / 10;

std::string Program;

void evaluate(const uint8_t*, size_t) {
    Node* stream = NIL;
    ProtectScope keep(&stream);
    stream = fuzz_text_stream(reinterpret_cast<const uint8_t*>(Program.data()), Program.size());
    fuzz_read_all(stream, true);
}

// The text with the address digits of every opaque printed form dropped.
std::string without_addresses(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        out.push_back(text[i]);
        if (text[i] == '#' && i >= 2 && text[i - 1] == ' ' && text[i - 2] == ':') {
            while (i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) i++;
        }
    }
    return out;
}

bool Comparable = true;

void evaluate_and_look(const uint8_t* data, size_t size) {
    evaluate(data, size);
    if (symbol_value(SymGcHook) != NIL || symbol_value(SymGcFlag) != NIL) Comparable = false;
}

std::string run(const uint8_t* data, size_t size, bool analysed) {
    std::string output;
    set_analysis(analysed);
    FuzzOutput = &output;
    fuzz_run(evaluate_and_look, data, size, DIFF_POLL_BUDGET);
    FuzzOutput = nullptr;
    set_analysis(true);
    if (FuzzMemorySpent || output.find("Free nodes:") != std::string::npos ||
        output.find("[ gc: ") != std::string::npos ||
        output.find("evaluation stack overflow") != std::string::npos)
        Comparable = false;
    return without_addresses(output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    program_from_bytes(data, size, &Program);
    Comparable = true;
    std::string plain = run(data, size, false);
    std::string analysed = run(data, size, true);
    if (Comparable && plain != analysed) {
        std::fprintf(stderr, "== program\n%s\n== plain\n%s\n== analysed\n%s\n", Program.c_str(), plain.c_str(),
                     analysed.c_str());
        std::abort();
    }
    return 0;
}
