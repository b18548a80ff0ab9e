// node.cpp: the constructors of every node type, and the duty bits of the
// watched symbols' global values.
#include "memory/node.h"

#include <cstring>

#include "errors/errors.h"
#include "memory/memory.h"
#include "platform/console.h"

// Builds the heap nodes behind Lisp values and keeps the evaluator's duty bits in step with two
// watched symbols. Fixed-size constructors take a node and fill its payload, while strings and
// vectors also obtain a separate block, keeping the new node protected because that step may
// collect. Objects and closures are vectors with reserved slots. The duty functions share
// DutySymbols and EvalDuties: one recomputes the bits from scratch, the other changes a single bit
// after a global value is stored.
Node* DutySymbols[2] = {NIL, NIL};
const uint32_t DutySymbolBits[2] = {DUTY_EVAL_HOOK, DUTY_TRACE};

void set_duty_symbol_value(int which, Node* v) {
    uint32_t bit = DutySymbolBits[which];
    set_eval_duties(v != NIL ? EvalDuties | bit : EvalDuties & ~bit);
}

void watch_duty_symbols(Node* eval_hook, Node* trace_list) {
    DutySymbols[0] = eval_hook;
    DutySymbols[1] = trace_list;
    uint32_t duties = 0;
    // Either symbol may still be NIL, so it is tested before its value slot is read.
    for (int i = 0; i < 2; i++)
        if (DutySymbols[i] && global_value_set(DutySymbols[i])) duties |= DutySymbolBits[i];
    set_eval_duties(duties);
}

// new_fixnum indexes from here in both directions: -128 lies 128 nodes before it and 255 lies 255
// after.
Node* PresetFixnumZero = NIL;

Node* new_fixnum_node(int32_t value) {
    Node* n = new_node(FIXNUM);
    n->a = static_cast<uint32_t>(value);
    return n;
}

Node* new_flonum(double value) {
    Node* n = new_node(FLONUM);
    std::memcpy(&n->a, &value, sizeof value);
    return n;
}

Node* new_char(int code) {
    if (code < 0 || code > 255) signal_error("character code out of range", new_fixnum(code));
    return &CharSegment->nodes[code];
}

// A string of length bytes of text (NULs inside are kept), plus the terminating NUL.
Node* new_string_n(const char* text, int length) {
    if (length < 0 || length + 1 > MAX_STRING_LENGTH) signal_error_at_form("insufficient string space");
    Node* n = new_node(STRING);
    ProtectScope keep(&n);
    char* block = obtain_string_block(length + 1);
    if (length) std::memcpy(block, text, length);
    block[length] = '\0';
    // The stored length counts the NUL: "abc" gives 4, so the longest text is 32766 bytes.
    n->half = static_cast<uint16_t>(length + 1);
    set_node_address(n, block);
    return n;
}

Node* new_string(const char* text) { return new_string_n(text, static_cast<int>(std::strlen(text))); }

Node* new_string_buffer(int size) {
    if (size < 1 || size > MAX_STRING_LENGTH) signal_error_at_form("insufficient string space");
    Node* n = new_node(STRING);
    ProtectScope keep(&n);
    char* block = obtain_string_block(size);
    std::memset(block, 0, size);
    n->half = static_cast<uint16_t>(size);
    set_node_address(n, block);
    return n;
}

Node* new_vector_of(NodeType type, int size) {
    if (size < 0 || size > MAX_VECTOR_SIZE) signal_error_at_form("insufficient vector space");
    Node* n = new_node(ARRAY);
    if (size != 0) {
        ProtectScope keep(&n);
        Ref* block = obtain_vector_block(size);
        set_node_address(n, block);
        n->half = static_cast<uint16_t>(size);
    }
    // The final tag goes on last; during the block allocation the node is still a plain ARRAY.
    n->type = type;
    return n;
}

Node* new_vector(int size) { return new_vector_of(ARRAY, size); }

Node* new_subr(Builtin fn, NodeType kind, int index) {
    Node* n = new_node(kind);
    set_node_address(n, reinterpret_cast<void*>(fn));
    n->half = static_cast<uint16_t>(index);
    return n;
}

Node* new_file_stream(int file) {
    Node* n = new_node(FILE_STREAM);
    set_stream_file(n, file);
    return n;
}

Node* new_unnamed_stream() { return new_node(UNNAMED_STREAM); }

Node* new_object(Node* cls, int ivar_count) {
    // Slot 0 holds the class, so variables start at slot 1 and three of them need a vector of
    // four.
    Node* n = new_vector_of(OBJECT, ivar_count + 1);
    vector_set(n, 0, cls);
    return n;
}

Node* new_closure(Node* name, Node* kind, Node* env, Node* fenv) {
    // Slots 2 to 7 and 10 stay NIL here.
    Node* n = new_vector_of(CLOSURE, 11);
    vector_set(n, 0, name);
    vector_set(n, 1, kind);
    vector_set(n, 8, env);
    vector_set(n, 9, fenv);
    return n;
}
