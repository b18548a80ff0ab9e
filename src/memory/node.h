// node.h: the node model. A Lisp value is NIL (the null reference) or a Node owned
// by the heap; only the collector frees nodes.
//
// A Node is 12 bytes: an 8-bit type tag, the collector's flags byte, a 16-bit field
// and two 32-bit payload halves. References stored inside nodes and vector blocks
// are 32-bit addresses in the one low address range that holds every Segment (Ref);
// C++ code works with plain Node pointers and converts at the field accessors.
// The 16-bit field holds a vector's size, a string's length, a built-in's
// position and a file stream's saved-character mark; a 64-bit block or routine
// address, and a FLONUM's double, span both payload halves.
#pragma once
#include <cstdint>
#include <cstring>

enum NodeType : uint8_t {
    FREE = 0, SUBR = 1, FSUBR = 2, CONS = 3, SYMBOL = 4, FIXNUM = 5, FLONUM = 6,
    STRING = 7, OBJECT = 8, FILE_STREAM = 9, ARRAY = 10, CLOSURE = 11,
    CHARACTER = 12, UNNAMED_STREAM = 13,
};
constexpr int NODE_TYPE_COUNT = UNNAMED_STREAM + 1;   // the tags, FREE included

// Collector flags.
constexpr uint8_t MARK = 0x01;   // reachable
constexpr uint8_t LEFT = 0x02;   // descending into the first field during pointer reversal

using Ref = uint32_t;            // a node's address, below 4 GiB; 0 is NIL

struct Node;
using Builtin = Node* (*)();     // a built-in: parameterless, its arguments in current_args

struct Node {
    uint8_t type;
    uint8_t flags;
    uint16_t half;               // size, length, index or saved-character mark
    uint32_t a;                  // first payload half
    uint32_t b;                  // second payload half
};
static_assert(sizeof(Node) == 12, "a node is 12 bytes");

#define NIL (static_cast<Node*>(nullptr))

// The heap range: every Segment (and the cell stack) lies inside it, and the
// range lies in the lowest 4 GiB of the address space, so a reference is a
// node's address in 32 bits and NIL's is 0: converting either way is a move.
extern uint8_t* HeapBase;

inline Node* deref(Ref r) { return reinterpret_cast<Node*>(static_cast<uintptr_t>(r)); }
inline Ref ref_of(const Node* n) { return static_cast<Ref>(reinterpret_cast<uintptr_t>(n)); }

// Tests. Every one accepts NIL.
inline bool is_type(const Node* n, NodeType t) { return n && n->type == t; }
inline bool consp(const Node* n) { return n && n->type == CONS; }
inline bool symbolp(const Node* n) { return n && n->type == SYMBOL; }
inline bool fixnump(const Node* n) { return n && n->type == FIXNUM; }
inline bool flonump(const Node* n) { return n && n->type == FLONUM; }
inline bool stringp(const Node* n) { return n && n->type == STRING; }
inline bool vector_layout(const Node* n) {
    return n && (n->type == SYMBOL || n->type == OBJECT || n->type == ARRAY || n->type == CLOSURE);
}

// CONS and UNNAMED_STREAM: two references.
inline Node* car(const Node* n) { return deref(n->a); }
inline Node* cdr(const Node* n) { return deref(n->b); }
inline void set_car(Node* n, Node* v) { n->a = ref_of(v); }
inline void set_cdr(Node* n, Node* v) { n->b = ref_of(v); }
inline Node* stream_head(const Node* n) { return deref(n->a); }
inline Node* stream_tail(const Node* n) { return deref(n->b); }
inline void set_stream_head(Node* n, Node* v) { n->a = ref_of(v); }
inline void set_stream_tail(Node* n, Node* v) { n->b = ref_of(v); }

// A 64-bit address spread over both payload halves.
inline void* node_address(const Node* n) {
    void* p;
    std::memcpy(&p, &n->a, sizeof p);
    return p;
}
inline void set_node_address(Node* n, const void* p) { std::memcpy(&n->a, &p, sizeof p); }

// FIXNUM, FLONUM, CHARACTER.
inline int32_t fixnum_value(const Node* n) { return static_cast<int32_t>(n->a); }
inline double flonum_value(const Node* n) {
    double d;
    std::memcpy(&d, &n->a, sizeof d);
    return d;
}
inline int char_code(const Node* n) { return static_cast<int>(n->a); }

// Vector layout (SYMBOL, OBJECT, ARRAY, CLOSURE): size and a block of references.
inline int vector_size(const Node* n) { return static_cast<int16_t>(n->half); }
inline Ref* vector_data(const Node* n) { return static_cast<Ref*>(node_address(n)); }
inline Node* vector_ref(const Node* n, int i) { return deref(vector_data(n)[i]); }
inline void vector_set(Node* n, int i, Node* v) { vector_data(n)[i] = ref_of(v); }

// SYMBOL slots.
enum SymbolSlot { SYM_VALUE = 0, SYM_FUNCTION = 1, SYM_PLIST = 2, SYM_PNAME = 3 };
inline Node* symbol_value(const Node* s) { return vector_ref(s, SYM_VALUE); }
inline Node* symbol_function(const Node* s) { return vector_ref(s, SYM_FUNCTION); }
inline Node* symbol_plist(const Node* s) { return vector_ref(s, SYM_PLIST); }
inline Node* symbol_pname(const Node* s) { return vector_ref(s, SYM_PNAME); }
// The symbols whose global values the evaluator watches, *EVALHOOK* and
// *TRACELIST* (NIL until interned, and while the heap is rebuilt), and the duty
// bit each gives (platform/console.h). Every write of a symbol's global value
// goes through set_symbol_value, which keeps the bits.
extern Node* DutySymbols[2];
extern const uint32_t DutySymbolBits[2];
void set_duty_symbol_value(int which, Node* v);
inline void set_symbol_value(Node* s, Node* v) {
    vector_set(s, SYM_VALUE, v);
    if (s == DutySymbols[0]) [[unlikely]]
        set_duty_symbol_value(0, v);
    else if (s == DutySymbols[1]) [[unlikely]]
        set_duty_symbol_value(1, v);
}
// Names the watched symbols and sets the bits from their global values (at
// start-up and after a restore, once the symbols are interned or linked again).
void watch_duty_symbols(Node* eval_hook, Node* trace_list);
// The global value is not NIL.
inline bool global_value_set(const Node* s) { return vector_data(s)[SYM_VALUE] != 0; }
inline void set_symbol_function(Node* s, Node* v) { vector_set(s, SYM_FUNCTION, v); }
inline void set_symbol_plist(Node* s, Node* v) { vector_set(s, SYM_PLIST, v); }

// CLOSURE slots: the parsed lambda list, the body and the captured environments.
enum ClosureSlot {
    CLOSURE_NAME = 0, CLOSURE_KIND = 1, CLOSURE_REQUIRED = 2, CLOSURE_OPTIONAL = 3,
    CLOSURE_REST = 4, CLOSURE_KEYS = 5, CLOSURE_AUX = 6, CLOSURE_BODY = 7,
    CLOSURE_ENV = 8, CLOSURE_FENV = 9, CLOSURE_LAMBDA_LIST = 10,
};
inline Node* closure_slot(const Node* c, ClosureSlot s) { return vector_ref(c, s); }

// STRING: length counts the terminating NUL; the text block belongs to the node.
inline int string_length(const Node* n) { return static_cast<int16_t>(n->half); }
inline char* string_text(const Node* n) { return static_cast<char*>(node_address(n)); }
inline const char* symbol_name(const Node* s) {
    Node* p = symbol_pname(s);
    return p && string_text(p) ? string_text(p) : "";
}

// SUBR and FSUBR.
inline Builtin subr_function(const Node* n) { return reinterpret_cast<Builtin>(node_address(n)); }
inline int subr_index(const Node* n) { return static_cast<int16_t>(n->half); }

// FILE_STREAM: the file handle (NO_FILE once closed) and the pushed-back character.
// half is 1 while a character is saved, so a saved NUL is kept apart from "none".
constexpr int NO_FILE = 0;
inline int stream_file(const Node* n) { return static_cast<int32_t>(n->a); }
inline void set_stream_file(Node* n, int f) { n->a = static_cast<uint32_t>(f); }
inline bool stream_has_saved(const Node* n) { return n->half != 0; }
inline int stream_saved_char(const Node* n) { return static_cast<int32_t>(n->b); }
inline void set_stream_saved(Node* n, int c) { n->half = 1; n->b = static_cast<uint32_t>(c); }
inline void clear_stream_saved(Node* n) { n->half = 0; n->b = 0; }

// Constructors. Each that takes a node from the FreeList may collect before it
// returns; the comment says what it keeps alive during its own allocations.
inline Node* new_node(NodeType type);               // nothing to keep
inline Node* new_cons(Node* car, Node* cdr);        // keeps both arguments
inline Node* new_fixnum(int32_t value);             // preset node for -128..255
Node* new_flonum(double value);
Node* new_char(int code);                           // never allocates; signals outside 0..255
Node* new_string(const char* text);                 // keeps the new node
Node* new_string_n(const char* text, int length);   // text of exactly length bytes, NUL added
Node* new_string_buffer(int size);                  // block of size bytes, first byte NUL
Node* new_vector(int size);                         // ARRAY, elements NIL
Node* new_subr(Builtin fn, NodeType kind, int index);
Node* new_file_stream(int file);
Node* new_unnamed_stream();
Node* new_object(Node* cls, int ivar_count);        // caller keeps cls alive
Node* new_closure(Node* name, Node* kind, Node* env, Node* fenv);  // caller keeps the four alive

// new_node and new_cons take the first node of the FreeList themselves; when the
// list is empty (and before every node in the collect-always build)
// new_node_collecting and new_cons_collecting make room first, the latter
// keeping both arguments, and take one.
extern Node* FreeList;
extern int32_t FreeCount;
Node* new_node_collecting(NodeType type);
Node* new_cons_collecting(Node* car, Node* cdr);
inline Node* new_node(NodeType type) {
#ifndef KLYVE_GC_STRESS
    if (Node* n = FreeList) {
        FreeList = deref(n->b);
        FreeCount--;
        n->type = type;
        n->b = 0;
        return n;
    }
#endif
    return new_node_collecting(type);
}
inline Node* new_cons(Node* car, Node* cdr) {
#ifndef KLYVE_GC_STRESS
    if (Node* n = FreeList) {
        FreeList = deref(n->b);
        FreeCount--;
        n->type = CONS;
        n->a = ref_of(car);
        n->b = ref_of(cdr);
        return n;
    }
#endif
    return new_cons_collecting(car, cdr);
}

// The preset FIXNUM 0, in the FixnumSegment among those of -128 to 255. Whatever
// makes the FixnumSegment (start-up, a Workspace restore) sets it.
extern Node* PresetFixnumZero;
Node* new_fixnum_node(int32_t value);               // a new FIXNUM, never a preset one
inline Node* new_fixnum(int32_t value) {
    if (static_cast<uint32_t>(value) + 128u < 384u) return PresetFixnumZero + value;
    return new_fixnum_node(value);
}

// Vector-layout node of the given type (SYMBOL, OBJECT, ARRAY, CLOSURE).
Node* new_vector_of(NodeType type, int size);

// The largest vector: its block's byte count must fit in 16 bits.
constexpr int MAX_VECTOR_SIZE = 16383;
// The largest string block: its length field is a signed 16-bit count.
constexpr int MAX_STRING_LENGTH = 32767;
