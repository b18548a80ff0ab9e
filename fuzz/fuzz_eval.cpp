// fuzz_eval.cpp: evaluation of random forms. The bytes choose, one at a time,
// forms built from the names of the built-ins (calls with a few arguments),
// literals, a few variables, definitions and calls of a function, and lambdas
// (forms.h); the text is read and evaluated form by form, every error trapped,
// within the harness's step budget and memory cap. SYSTEM, EXIT, SAVE, RESTORE,
// OPEN, DRIBBLE, GET-KEY and POKE are never named, and are taken out of the
// world besides, so that no form can reach them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "forms.h"
#include "harness.h"
#include "memory/memory.h"

namespace {

// The program text of the input; a static buffer, since the evaluation may jump.
std::string Program;

void evaluate(const uint8_t*, size_t) {
    Node* stream = NIL;
    ProtectScope keep(&stream);
    stream = fuzz_text_stream(reinterpret_cast<const uint8_t*>(Program.data()), Program.size());
    fuzz_read_all(stream, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    program_from_bytes(data, size, &Program);
    fuzz_run(evaluate, data, size);
    return 0;
}
