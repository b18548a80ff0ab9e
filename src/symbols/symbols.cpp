// symbols.cpp: hashing, interning, property lists and the symbol built-ins.
#include "symbols/symbols.h"

#include <cstdio>
#include <cstring>

#include "errors/errors.h"
#include "library/args.h"
#include "memory/memory.h"
#include "memory/walk.h"

char GensymPrefix[GENSYM_PREFIX_MAX + 1] = "G";
int16_t GensymCounter = 1;

Node* new_symbol(const char* name) {
    Node* s = new_vector_of(SYMBOL, 4);
    ProtectScope keep(&s);
    set_symbol_value(s, UnboundMarker);
    set_symbol_function(s, UnboundMarker);
    Node* pname = new_string(name);
    vector_set(s, SYM_PNAME, pname);
    return s;
}

Node* create_symbol(const char* name) {
    Node* s = new_symbol(name);
    if (name[0] == ':') set_symbol_value(s, s);
    return s;
}

int hash_name(const char* text, int size) {
    int16_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        h = static_cast<int16_t>((h << 2) ^ static_cast<int8_t>(*p));
    int r = h % size;   // truncating: the remainder keeps the sign of h
    return r < 0 ? -r : r;
}

// *OBARRAY* is an ordinary variable that a program can assign, and its buckets are
// elements of an ordinary ARRAY: nothing read from them is taken on trust.
static Node* obarray() {
    Node* table = symbol_value(ObarraySymbol);
    if (!is_type(table, ARRAY) || vector_size(table) < OBARRAY_SIZE) signal_error("bad obarray", table);
    return table;
}

// The symbol of that name in a bucket, or NIL. Elements that are not symbols are
// passed over, and a bucket made circular ends too.
static Node* bucket_symbol(Node* bucket, const char* text) {
    for (Node* cell : quiet_walk(bucket)) {
        Node* symbol = car(cell);
        if (symbolp(symbol) && std::strcmp(symbol_name(symbol), text) == 0) return symbol;
    }
    return NIL;
}

Node* find_symbol(const char* text) {
    if (std::strcmp(text, "NIL") == 0) return NIL;
    return bucket_symbol(vector_ref(obarray(), hash_name(text, OBARRAY_SIZE)), text);
}

Node* intern_symbol(const char* text) {
    if (std::strcmp(text, "NIL") == 0) return NIL;
    int i = hash_name(text, OBARRAY_SIZE);
    if (Node* found = bucket_symbol(vector_ref(obarray(), i), text)) return found;
    // The text stays valid across the allocations: it is a buffer of the reader's
    // own or the block of a STRING the caller keeps alive.
    Node* pair = NIL;
    ProtectScope keep(&pair);
    pair = new_cons(NIL, vector_ref(obarray(), i));
    set_car(pair, create_symbol(text));
    vector_set(obarray(), i, pair);
    return car(pair);
}

void init_obarray() {
    ObarraySymbol = create_symbol("*OBARRAY*");
    Node* table = new_vector(OBARRAY_SIZE);
    set_symbol_value(ObarraySymbol, table);
    Node* bucket = new_cons(ObarraySymbol, NIL);
    vector_set(table, hash_name("*OBARRAY*", OBARRAY_SIZE), bucket);
}

// A property list can be set to anything with SETF of SYMBOL-PLIST: the walks are
// bounded, so a circular one ends too, and they stop at an indicator without a value.
Node* find_property(Node* symbol, Node* indicator) {
    for (Node* p : quiet_pairs(symbol_plist(symbol))) {
        if (!consp(cdr(p))) break;
        if (car(p) == indicator) return cdr(p);
    }
    return NIL;
}

Node* get_property(Node* symbol, Node* indicator) {
    Node* cell = find_property(symbol, indicator);
    return cell ? car(cell) : NIL;
}

void put_property(Node* symbol, Node* value, Node* indicator) {
    Node* cell = find_property(symbol, indicator);
    if (cell) {
        note_cons_change(cell);
        set_car(cell, value);
        return;
    }
    ProtectScope keep(&symbol, &value, &indicator);
    Node* value_cell = new_cons(value, symbol_plist(symbol));
    set_symbol_plist(symbol, new_cons(indicator, value_cell));
}

void remove_property(Node* symbol, Node* indicator) {
    Node* last = NIL;
    for (Node* p : quiet_pairs(symbol_plist(symbol))) {
        if (!consp(cdr(p))) break;
        if (car(p) == indicator) {
            if (last == NIL)
                set_symbol_plist(symbol, cdr(cdr(p)));
            else {
                note_cons_change(last);
                set_cdr(last, cdr(cdr(p)));
            }
        }
        last = cdr(p);
    }
}

// -- Built-ins ---------------------------------------------------------------

// SET: the global value, whatever lexical bindings exist.
Node* subr_set() {
    Node* symbol = next_arg_symbol();
    Node* value = next_arg();
    last_arg();
    set_symbol_value(symbol, value);
    return value;
}

// GENSYM: an uninterned symbol named by the prefix and the counter.
Node* subr_gensym() {
    if (more_args()) {
        Node* arg = next_arg();
        if (fixnump(arg)) {
            GensymCounter = static_cast<int16_t>(fixnum_value(arg));
        } else if (stringp(arg)) {
            // A prefix longer than the buffer is cut to its first 100 characters.
            std::snprintf(GensymPrefix, sizeof GensymPrefix, "%s", string_text(arg));
        } else {
            bad_arg_type(arg);
        }
    }
    last_arg();
    char name[GENSYM_PREFIX_MAX + 16];
    std::snprintf(name, sizeof name, "%s%d", GensymPrefix, GensymCounter);
    GensymCounter = static_cast<int16_t>(GensymCounter + 1);
    return create_symbol(name);
}

Node* subr_make_symbol() {
    Node* name = next_arg_string();
    last_arg();
    ProtectScope keep(&name);
    return create_symbol(string_text(name));
}

Node* subr_intern() {
    Node* name = next_arg_string();
    last_arg();
    ProtectScope keep(&name);
    return intern_symbol(string_text(name));
}

Node* subr_symbol_name() {
    Node* symbol = next_arg_symbol();
    last_arg();
    return symbol_pname(symbol);
}

// SYMBOL-VALUE and SYMBOL-FUNCTION retry after a continued unbound error.
Node* subr_symbol_value() {
    Node* symbol = next_arg_symbol();
    last_arg();
    ProtectScope keep(&symbol);
    while (symbol_value(symbol) == UnboundMarker)
        signal_continuable_error("try evaluating symbol again", "unbound variable", symbol);
    return symbol_value(symbol);
}

Node* subr_symbol_function() {
    Node* symbol = next_arg_symbol();
    last_arg();
    ProtectScope keep(&symbol);
    while (symbol_function(symbol) == UnboundMarker)
        signal_continuable_error("try evaluating symbol again", "unbound function", symbol);
    return symbol_function(symbol);
}

Node* subr_symbol_plist() {
    Node* symbol = next_arg_symbol();
    last_arg();
    return symbol_plist(symbol);
}

Node* subr_get() {
    Node* symbol = next_arg_symbol();
    Node* indicator = next_arg_symbol();
    last_arg();
    return get_property(symbol, indicator);
}

Node* subr_putprop() {
    Node* symbol = next_arg_symbol();
    Node* value = next_arg();
    Node* indicator = next_arg_symbol();
    last_arg();
    put_property(symbol, value, indicator);
    return value;
}

Node* subr_remprop() {
    Node* symbol = next_arg_symbol();
    Node* indicator = next_arg_symbol();
    last_arg();
    remove_property(symbol, indicator);
    return NIL;
}
