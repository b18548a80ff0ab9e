// memory_access.cpp: PEEK, POKE and ADDRESS-OF. They work on a virtual 32-bit
// address space laid out as the heap would lie in segmented memory, never on
// real memory: the high 16 bits of an address are a segment number, the low 16
// bits a byte offset in it.
//  - Segment n of the SegmentList (the FixnumSegment is 1, the CharSegment 2, ...)
//    is a 6-byte header followed by a 10-byte image of each node: the word of its
//    type (low byte) and flags (high byte), then its payload as a Workspace
//    record lays it out. Node memory can be read, not written.
//  - Segment 0xF000 is a 64 KiB scratch area, zero at start, for reading and
//    writing.
// Any other address, an odd one, or a word that would run past the end of its
// area is an error with the address as culprit.
#include <cstdint>

#include "errors/errors.h"
#include "library/args.h"
#include "memory/memory.h"
#include "printer/printer.h"
#include "symbols/builtins.h"
#include "workspace/workspace.h"

constexpr uint32_t SCRATCH_SEGMENT = SCRATCH_SEGMENT_NUMBER;
constexpr uint32_t SCRATCH_BYTES = 0x10000;
constexpr uint32_t SEGMENT_HEADER_BYTES = 6;
constexpr uint32_t NODE_IMAGE_BYTES = 10;

static uint8_t ScratchArea[SCRATCH_BYTES];

// What a word address designates.
struct WordPlace {
    enum Kind { NOWHERE, SCRATCH, NODE } kind;
    uint32_t offset;     // SCRATCH: byte offset in the area
    const Node* node;    // NODE: the node, and which of its five words
    int word;
};

static WordPlace place_of(uint32_t address) {
    uint32_t segment = address >> 16;
    uint32_t offset = address & 0xFFFF;
    WordPlace place = {WordPlace::NOWHERE, 0, nullptr, 0};
    if (offset % 2 != 0) return place;
    if (segment == SCRATCH_SEGMENT) {
        if (offset + 2 > SCRATCH_BYTES) return place;
        place.kind = WordPlace::SCRATCH;
        place.offset = offset;
        return place;
    }
    for (const Segment* seg = SegmentList; seg; seg = seg->next) {
        if ((static_cast<uint32_t>(seg->number) & 0xFFFF) != segment) continue;
        uint32_t end = SEGMENT_HEADER_BYTES + NODE_IMAGE_BYTES * static_cast<uint32_t>(seg->count);
        if (offset < SEGMENT_HEADER_BYTES || offset + 2 > end) return place;
        uint32_t inside = offset - SEGMENT_HEADER_BYTES;
        place.kind = WordPlace::NODE;
        place.node = &seg->nodes[inside / NODE_IMAGE_BYTES];
        place.word = static_cast<int>(inside % NODE_IMAGE_BYTES) / 2;
        return place;
    }
    return place;
}

// Word 0 is the type and flags; words 1 to 4 the payload, least significant first.
static uint32_t node_word(const Node* n, int word) {
    if (word == 0) return uint32_t(n->type) | uint32_t(n->flags) << 8;
    uint8_t payload[8];
    Ref bad;
    node_image_payload(n, payload, &bad);   // a field naming no node reads as 0
    return uint32_t(payload[2 * (word - 1)]) | uint32_t(payload[2 * (word - 1) + 1]) << 8;
}

static uint32_t address_value(Node* address) { return static_cast<uint32_t>(fixnum_value(address)); }

// PEEK: the 16-bit word at an address, sign-extended.
Node* subr_peek() {
    Node* address = next_arg_fixnum();
    last_arg();
    WordPlace place = place_of(address_value(address));
    uint32_t word;
    switch (place.kind) {
    case WordPlace::SCRATCH:
        word = uint32_t(ScratchArea[place.offset]) | uint32_t(ScratchArea[place.offset + 1]) << 8;
        break;
    case WordPlace::NODE:
        word = node_word(place.node, place.word);
        break;
    default:
        signal_error("bad address", address);
    }
    return new_fixnum(static_cast<int16_t>(word));
}

// POKE: stores the low 16 bits of the value at an address of the scratch area;
// answers the value argument.
Node* subr_poke() {
    Node* address = next_arg_fixnum();
    Node* value = next_arg_fixnum();
    last_arg();
    WordPlace place = place_of(address_value(address));
    if (place.kind == WordPlace::NODE) signal_error("read-only address", address);
    if (place.kind != WordPlace::SCRATCH) signal_error("bad address", address);
    uint32_t word = static_cast<uint32_t>(fixnum_value(value));
    ScratchArea[place.offset] = static_cast<uint8_t>(word);
    ScratchArea[place.offset + 1] = static_cast<uint8_t>(word >> 8);
    return value;
}

// ADDRESS-OF: the address of a value's node, 0 for NIL.
Node* subr_address_of() {
    Node* value = next_arg();
    last_arg();
    return new_fixnum(static_cast<int32_t>(node_address_value(value)));
}
