// fuzz_world.cpp: every world comes back from its image. The bytes choose a
// program as fuzz_eval's do (forms.h, the same names left out); once it has
// run, the world is written as a Workspace image into memory, by the writer
// SAVE uses, and read back with restore_workspace_bytes. The loader must take
// the image, and the world it rebuilds must dump as the one written
// (world_dump.h); anything else ends the run as a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "forms.h"
#include "harness.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "workspace/workspace.h"
#include "world_dump.h"

namespace {

// What this target checks is the image, not the evaluation: a tenth of the
// evaluation target's budget still builds worlds of many Segments, and with
// the sanitizers on it makes each input about four times cheaper.
constexpr int WORLD_POLL_BUDGET = DEFAULT_POLL_BUDGET / 10;

// Static, since the evaluation and the writer's collection may jump.
std::string Program;
std::vector<uint8_t> Image;

void evaluate() {
    Node* stream = NIL;
    ProtectScope keep(&stream);
    stream = fuzz_text_stream(reinterpret_cast<const uint8_t*>(Program.data()), Program.size());
    fuzz_read_all(stream, true);
}

// The writer's collection may run *GC-HOOK*, which the program may have set.
void write_image() { save_workspace_bytes(&Image); }

[[noreturn]] void finding(const char* what, const std::string& before, const std::string& after) {
    size_t at = 0;
    while (at < before.size() && at < after.size() && before[at] == after[at]) at++;
    size_t from = at > 200 ? at - 200 : 0;
    std::fprintf(stderr, "fuzz_world: %s\n  written: ...%s\n  read:    ...%s\n", what,
                 before.substr(from, 400).c_str(), after.substr(from, 400).c_str());
    std::abort();
}

void round_trip(const uint8_t*, size_t) {
    evaluate();
    Image.clear();
    if (!fuzz_step(write_image)) return;
    // Nothing runs between the writing and this dump: it is the world written.
    std::string before = world_dump();
    // Once the budget is spent the harness answers every poll with the abort key,
    // which a restore would take as a key typed before its heap is released and
    // give up: the read-back runs with the keys held, as no key was typed. The
    // harness's cap on the Segments a program may add is the program's, not the
    // reader's, which takes the Segments' headers before it releases the heap.
    fail_allocations_from(SEGMENT_ALLOCATION, 0);
    hold_break_keys();
    bool restored = restore_workspace_bytes(Image.data(), Image.size());
    release_break_keys();
    if (!restored) finding("the image was refused", before, "");
    std::string after = world_dump();
    if (after != before) finding("the world read back differs", before, after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    program_from_bytes(data, size, &Program);
    fuzz_run(round_trip, data, size, WORLD_POLL_BUDGET);
    return 0;
}
