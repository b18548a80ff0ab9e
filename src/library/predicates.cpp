// predicates.cpp: the type and binding predicates, HASH, and the vector
// built-ins AREF, MAKE-ARRAY and VECTOR. NIL has no node, so the predicates
// that count it in test for it before looking at a tag.
#include "errors/errors.h"
#include "library/args.h"
#include "memory/memory.h"
#include "symbols/builtins.h"
#include "symbols/symbols.h"

static Node* truth(bool b) { return b ? T : NIL; }

// The one argument of a type predicate.
static Node* only_arg() {
    Node* arg = next_arg();
    last_arg();
    return arg;
}

Node* subr_atom() { return truth(!consp(only_arg())); }
Node* subr_symbolp() {
    Node* arg = only_arg();
    return truth(arg == NIL || symbolp(arg));
}
Node* subr_numberp() {
    Node* arg = only_arg();
    return truth(fixnump(arg) || flonump(arg));
}
Node* subr_integerp() { return truth(fixnump(only_arg())); }
Node* subr_floatp() { return truth(flonump(only_arg())); }
Node* subr_charp() { return truth(is_type(only_arg(), CHARACTER)); }
Node* subr_stringp() { return truth(stringp(only_arg())); }
Node* subr_arrayp() { return truth(is_type(only_arg(), ARRAY)); }
Node* subr_streamp() {
    Node* arg = only_arg();
    return truth(is_type(arg, FILE_STREAM) || is_type(arg, UNNAMED_STREAM));
}
Node* subr_objectp() { return truth(is_type(only_arg(), OBJECT)); }
Node* subr_null() { return truth(only_arg() == NIL); }
Node* subr_listp() {
    Node* arg = only_arg();
    return truth(arg == NIL || consp(arg));
}
Node* subr_consp() { return truth(consp(only_arg())); }

Node* subr_boundp() {
    Node* symbol = next_arg_symbol();
    last_arg();
    return truth(symbol_value(symbol) != UnboundMarker);
}

Node* subr_fboundp() {
    Node* symbol = next_arg_symbol();
    last_arg();
    return truth(symbol_function(symbol) != UnboundMarker);
}

// The Obarray's hash of a name for a table of n entries, n taken as its low 16
// bits. A table size of 0 has no remainder and is refused; hash_name works in
// int, so the lone 16-bit overflow (-32768 by -1) cannot happen there.
Node* subr_hash() {
    Node* name = next_arg();
    Node* size = next_arg_fixnum();
    last_arg();
    const char* text;
    if (symbolp(name))
        text = symbol_name(name);
    else if (stringp(name))
        text = string_text(name) ? string_text(name) : "";
    else
        bad_arg_type(name);
    int n = static_cast<int16_t>(fixnum_value(size));
    if (n == 0) bad_arg_type(size);
    return new_fixnum(hash_name(text, n));
}

// Vector indexes are the low 16 bits of the fixnum, read as signed.
Node* subr_aref() {
    Node* vector = next_arg_vector();
    Node* index = next_arg_fixnum();
    last_arg();
    int i = static_cast<int16_t>(fixnum_value(index));
    if (i < 0 || i >= vector_size(vector)) signal_error("array index out of bounds", index);
    return vector_ref(vector, i);
}

// The size is the whole fixnum: a size beyond the vector limit is refused by
// new_vector rather than wrapped round to a small one.
Node* subr_make_array() {
    Node* size = next_arg_fixnum();
    last_arg();
    if (fixnum_value(size) < 0) bad_arg_type(size);
    return new_vector(fixnum_value(size));
}

// The arguments stay in current_args, a root, while the vector is allocated.
// Counting stops one past the limit, so new_vector refuses an overlong list.
Node* subr_vector() {
    int count = 0;
    for (Node* p = current_args; consp(p) && count <= MAX_VECTOR_SIZE; p = cdr(p)) count++;
    Node* vector = new_vector(count);
    for (int i = 0; i < count; i++) vector_set(vector, i, next_arg());
    last_arg();
    return vector;
}
