// fuzz_reader.cpp: the reader on arbitrary bytes. Every expression the bytes
// hold is read (with every error trapped) and printed to NIL.
#include <cstddef>
#include <cstdint>

#include "harness.h"
#include "memory/memory.h"

static void read_bytes(const uint8_t* data, size_t size) {
    Node* stream = NIL;
    ProtectScope keep(&stream);
    stream = fuzz_text_stream(data, size);
    fuzz_read_all(stream, false);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run(read_bytes, data, size);
    return 0;
}
