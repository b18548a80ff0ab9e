// symbols.cpp: hashing, interning, property lists and the symbol built-ins.
#include "symbols/symbols.h"

#include <cstdio>
#include <cstring>

#include "errors/errors.h"
#include "library/args.h"
#include "memory/memory.h"

Node* UnboundMarker = NIL;
Node* T = NIL;
char GensymPrefix[GENSYM_PREFIX_MAX + 1] = "G";
int16_t GensymCounter = 1;

int hash_name(const char* text, int size) {
    int16_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        h = static_cast<int16_t>((h << 2) ^ static_cast<int8_t>(*p));
    int r = h % size;   // truncating: the remainder keeps the sign of h
    return r < 0 ? -r : r;
}

static Node* obarray() { return symbol_value(ObarraySymbol); }

Node* find_symbol(const char* text) {
    if (std::strcmp(text, "NIL") == 0) return NIL;
    Node* bucket = vector_ref(obarray(), hash_name(text, OBARRAY_SIZE));
    for (; consp(bucket); bucket = cdr(bucket))
        if (std::strcmp(symbol_name(car(bucket)), text) == 0) return car(bucket);
    return NIL;
}

Node* intern_symbol(const char* text) {
    if (std::strcmp(text, "NIL") == 0) return NIL;
    int i = hash_name(text, OBARRAY_SIZE);
    for (Node* p = vector_ref(obarray(), i); consp(p); p = cdr(p))
        if (std::strcmp(symbol_name(car(p)), text) == 0) return car(p);
    // The text stays valid across the allocations: it is token_buffer or the
    // block of a STRING the caller keeps alive.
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

Node* find_property(Node* symbol, Node* indicator) {
    Node* p = symbol_plist(symbol);
    while (consp(p) && consp(cdr(p))) {
        if (car(p) == indicator) return cdr(p);
        p = cdr(cdr(p));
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
        set_car(cell, value);
        return;
    }
    ProtectScope keep(&symbol, &value, &indicator);
    Node* value_cell = new_cons(value, symbol_plist(symbol));
    set_symbol_plist(symbol, new_cons(indicator, value_cell));
}

void remove_property(Node* symbol, Node* indicator) {
    Node* last = NIL;
    Node* p = symbol_plist(symbol);
    while (consp(p) && consp(cdr(p))) {
        if (car(p) == indicator) {
            if (last == NIL)
                set_symbol_plist(symbol, cdr(cdr(p)));
            else
                set_cdr(last, cdr(cdr(p)));
        }
        last = cdr(p);
        p = cdr(last);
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
