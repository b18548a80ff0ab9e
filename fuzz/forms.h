// forms.h: the programs the evaluation and world fuzz targets run, built from
// the input's bytes: forms made of the names of the built-ins (calls with a few
// arguments), literals, a few variables, definitions and calls of a function,
// and lambdas. SYSTEM, EXIT, SAVE, RESTORE, OPEN, DRIBBLE, GET-KEY and POKE are
// never named (the harness takes them out of the world besides).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The program text the bytes choose: one form after another, each on its own
// line, until the bytes are used up or the text holds about 4 KB.
void program_from_bytes(const uint8_t* data, size_t size, std::string* program);
