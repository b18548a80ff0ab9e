// harness.h: what the fuzz targets share. Each input runs in a fresh world on a
// silent console (no input, output dropped), with every error, break loop and
// jump to a level trapped, a step budget (the keyboard poll answers the abort
// key once it is used up), a cap on the memory the world may take, and fatal
// errors turned into a jump back here: no input can end the fuzzing process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "memory/node.h"

// Keyboard polls an input may make (about a hundred evaluations each) before
// every poll answers the abort key.
constexpr int DEFAULT_POLL_BUDGET = 20000;

// Where the console's output goes while it is set: the text is appended, the
// errors that end a step are reported there and every value read and evaluated
// is printed there after its form. Unset (the default), output is dropped.
extern std::string* FuzzOutput;
// Set when the input's steps were ended by its memory or collection budget:
// how far it got then depends on how much memory the evaluator keeps.
extern bool FuzzMemorySpent;

// Runs body in a fresh world inside every trap; body may allocate, evaluate and
// jump. A fatal error ends the input (it is counted, the world is rebuilt next).
void fuzz_run(void (*body)(const uint8_t* data, size_t size), const uint8_t* data, size_t size,
              int poll_budget = DEFAULT_POLL_BUDGET);

// Runs fn inside the traps of one step: an error or a jump to a level ends the
// step, and the input goes on with the next one. False when it did not finish.
bool fuzz_step(void (*fn)());

// A string stream holding the bytes, protected by the caller. May collect.
Node* fuzz_text_stream(const uint8_t* data, size_t size);

// Reads every expression of the stream, evaluating each when evaluate is set,
// and prints each value (or form) to NIL, each in a step of its own.
void fuzz_read_all(Node* stream, bool evaluate);
