// init.h: building the initial world, and the process-wide references to the
// symbols the interpreter's own routines compare with or read (listed once, in
// symbols/symbol_list.h). The references are collector roots: interning alone
// does not keep the symbols alive, since a program can assign *OBARRAY* or
// replace its buckets.
#pragma once
#include "memory/node.h"

// The default Workspace, restored at start-up in place of the initial world.
constexpr const char* DEFAULT_WORKSPACE = "klyve.wks";

// The interpreter's own symbols, interned and given their settings; again after
// a Workspace restore, whose nodes are new. The object system's own follow
// (link_object_symbols).
void init_symbols();
// The most nodes init_symbols and link_object_symbols take: each name they
// intern may be missing from a restored Obarray, and each fresh console stream
// is a new node.
int init_symbols_nodes();
void install_builtins();

// Marks the symbols that the references below name (a root set of the collector).
// Between a heap release and the next init_symbols they name nodes of no
// particular kind; marking one of those only keeps it a collection longer.
void mark_symbol_roots(void (*mark)(Node*));

// The marker symbol, bound to T.
constexpr const char* MARKER_SYMBOL_NAME = "*KLYVE*";

// The references, one per line of the list. UnboundMarker and T are declared
// again here: symbols.h declares them for every user of the Obarray.
#define OWN_SYMBOL(reference, name, setting) extern Node* reference;
#include "symbols/symbol_list.h"
#undef OWN_SYMBOL
extern Node* TypeSymbols[NODE_TYPE_COUNT];  // by NodeType tag; FREE has none
