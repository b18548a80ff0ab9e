// symbols.h: symbols, the Obarray and property lists. Interned symbols live in
// the Obarray, an ARRAY of 199 bucket lists that is the value of *OBARRAY*.
#pragma once
#include <cstdint>
#include "memory/node.h"

constexpr int OBARRAY_SIZE = 199;
constexpr int GENSYM_PREFIX_MAX = 100;

// Defined and interned with the interpreter's other symbols (symbols/init.cpp).
extern Node* UnboundMarker;      // *UNBOUND*: an unset value or function slot
extern Node* T;

// A new uninterned symbol, its value and function unbound. May collect.
Node* new_symbol(const char* name);
// new_symbol, but a keyword (a name starting with ':') holds itself.
Node* create_symbol(const char* name);

// Hash of a name for a table of the given size, in 16-bit signed arithmetic.
int hash_name(const char* text, int size);

// The interned symbol of that name, created when needed; NIL for "NIL". May collect.
Node* intern_symbol(const char* text);
// The interned symbol of that name, or NIL when there is none. Never allocates.
Node* find_symbol(const char* text);
void init_obarray();

// Property lists: flat (indicator value ...) lists, indicators compared by identity.
Node* find_property(Node* symbol, Node* indicator);   // the value cell, or NIL
Node* get_property(Node* symbol, Node* indicator);
void put_property(Node* symbol, Node* value, Node* indicator);   // may collect
void remove_property(Node* symbol, Node* indicator);

// GENSYM state; kept across RESTORE.
extern char GensymPrefix[GENSYM_PREFIX_MAX + 1];
extern int16_t GensymCounter;

// Built-ins.
Node* subr_set();
Node* subr_gensym();
Node* subr_make_symbol();
Node* subr_intern();
Node* subr_symbol_name();
Node* subr_symbol_value();
Node* subr_symbol_function();
Node* subr_symbol_plist();
Node* subr_get();
Node* subr_putprop();
Node* subr_remprop();
