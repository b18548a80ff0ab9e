// harness.cpp: the world, the console and the traps of the fuzz targets.
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/stacks.h"
#include "printer/printer.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"
#include "toplevel/toplevel.h"

std::string* FuzzOutput = nullptr;
bool FuzzMemorySpent = false;

namespace {

// Per input: the collections it may run (a loop calling GC over a
// heap near the cap costs milliseconds a step), the Segments the world may
// add, and the bytes its Segments and blocks may hold.
constexpr int32_t COLLECTION_BUDGET = 400;
constexpr int64_t SEGMENT_BUDGET = 300;
constexpr int32_t BYTE_BUDGET = 256 << 20;
constexpr int MAX_STEPS = 64;
constexpr size_t NATIVE_STACK = size_t(6) << 20;

int PollsLeft = 0;
int32_t FirstCollection = 0;   // GcCount when the input started

int no_key() { return KEY_END; }
int no_key_within(int) { return KEY_END; }
// The abort key once the budget or the memory is used up: every step then ends
// at its next poll.
int budget_key() {
    if (PollsLeft > 0) PollsLeft--;
    bool by_memory = TotalBytes > BYTE_BUDGET || GcCount - FirstCollection > COLLECTION_BUDGET;
    if (by_memory) FuzzMemorySpent = true;
    bool spent = PollsLeft == 0 || by_memory;
    return spent ? KEY_CONTROL_C : KEY_NONE;
}
void no_output(int c) {
    if (FuzzOutput) FuzzOutput->push_back(static_cast<char>(c));
}
void nothing_waiting() {}

jmp_buf FatalLanding;
bool FatalArmed = false;

[[noreturn]] void fatal_landing(const char*) {
    if (!FatalArmed) std::abort();
    _longjmp(FatalLanding, 1);
}

void start_once() {
    static bool started = false;
    if (started) return;
    started = true;
    // The console output (banner, notices) goes nowhere; libFuzzer reports on
    // standard error.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    reserve_eval_stack();
    set_fatal_error_handler(fatal_landing);
}

// Functions the programs of an input must not reach: they run commands, end
// the process, replace the world, write files or poke at memory.
const char* const LEFT_OUT[] = {"SYSTEM", "EXIT", "SAVE", "RESTORE", "OPEN", "DRIBBLE", "GET-KEY", "POKE"};

void fresh_world(int poll_budget) {
    CurrentContext = nullptr;
    InterruptRequested = 0;
    fail_allocations_from(SEGMENT_ALLOCATION, 0);
    fail_allocations_from(BLOCK_ALLOCATION, 0);
    init_system();
    for (const char* name : LEFT_OUT) set_symbol_function(intern_symbol(name), UnboundMarker);
    RawConsole = {no_key, no_key_within, budget_key, no_output, nothing_waiting, nullptr, false};
    console_flush();
    console_discard_input();
    RandomSeed = 1;
    // GENSYM's counter and prefix belong to the process, not the world: every
    // input starts from the first name, so that two runs of it print the same.
    GensymCounter = 1;
    std::snprintf(GensymPrefix, sizeof GensymPrefix, "%s", "G");
    restart_print_polls();   // the printer's own poll, every few thousand characters
    PollsLeft = poll_budget;
    FirstCollection = GcCount;
    FuzzMemorySpent = false;
    fail_allocations_from(SEGMENT_ALLOCATION, SEGMENT_BUDGET);
}

}  // namespace

bool fuzz_step(void (*fn)()) {
    volatile bool finished = false;
    ContextFrame frame;
    begin_context(&frame, CTX_ERROR | CTX_TOP_LEVEL | CTX_BREAK_LEVEL | CTX_CLEANUP | CTX_CONTINUE,
                  FuzzOutput ? T : NIL);   // the error trap's print flag
    if (_setjmp(frame.resume) == 0) {
        fn();
        finished = true;
    }
    end_context(&frame);
    return finished;
}

void fuzz_run(void (*body)(const uint8_t* data, size_t size), const uint8_t* data, size_t size, int poll_budget) {
    start_once();
    use_native_stack_here(NATIVE_STACK);
    static const uint8_t* volatile Data;
    static volatile size_t Size;
    static void (*volatile Body)(const uint8_t*, size_t);
    Data = data;
    Size = size;
    Body = body;
    FatalArmed = true;
    if (_setjmp(FatalLanding) == 0) {
        fresh_world(poll_budget);
        Body(Data, Size);
    }
    FatalArmed = false;
    CurrentContext = nullptr;
    fail_allocations_from(SEGMENT_ALLOCATION, 0);
    fail_allocations_from(BLOCK_ALLOCATION, 0);
}

Node* fuzz_text_stream(const uint8_t* data, size_t size) {
    Node* stream = new_unnamed_stream();
    ProtectScope keep(&stream);
    for (size_t i = 0; i < size; i++) stream_putc(stream, data[i]);
    return stream;
}

namespace {

Node* StepStream = NIL;
bool StepEvaluates = false;
bool StepEnded = false;

void read_one() {
    Node* value = NIL;
    ProtectScope keep(&value);
    if (!read_expr(StepStream, &value)) {
        StepEnded = true;
        return;
    }
    if (StepEvaluates) value = eval_form(value);
    if (FuzzOutput) {
        stdout_print(value);
        stdout_putstr("\n");
    } else {
        print_expr(NIL, value, true);
    }
}

}  // namespace

void fuzz_read_all(Node* stream, bool evaluate) {
    ProtectScope keep(&stream);
    StepStream = stream;
    StepEvaluates = evaluate;
    StepEnded = false;
    for (int i = 0; i < MAX_STEPS && !StepEnded && PollsLeft > 0; i++) fuzz_step(read_one);
    StepStream = NIL;
}
