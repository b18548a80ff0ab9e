// init.cpp: the initial world, in a fixed order. Interning order decides the
// order of symbols inside each Obarray bucket (newest first).
#include "symbols/init.h"

#include "errors/errors.h"
#include "eval/closures.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "eval/hooks.h"
#include "memory/memory.h"
#include "objects/objects.h"
#include "platform/console.h"
#include "reader/reader.h"
#include "symbols/builtins.h"
#include "symbols/symbols.h"
#include "workspace/workspace.h"

#define OWN_SYMBOL(reference, name, setting) Node* reference = NIL;
#include "symbols/symbol_list.h"
#undef OWN_SYMBOL
Node* TypeSymbols[NODE_TYPE_COUNT];

// What init_symbols stores once a symbol of the list is interned, before the
// next one is; the rest of the world is set up after the whole list.
enum OwnSymbolSetting : uint8_t {
    SET_NOTHING,
    SET_ITSELF,           // value and function are the symbol: the unbound marker
    SET_T,                // the value is T
    SET_CONSOLE_INPUT,    // a fresh console stream on that handle
    SET_CONSOLE_OUTPUT,
    SET_CONSOLE_ERROR,
    SET_ERROR_STREAM,     // the stream *ERROR-OUTPUT* holds
    SET_GC_SYMBOLS,       // the collector learns *GC-FLAG* and *GC-HOOK*
};

struct OwnSymbol {
    Node** reference;
    const char* name;
    OwnSymbolSetting setting;
};

// The list in interning order; the references are collector roots.
static const OwnSymbol OwnSymbols[] = {
#define OWN_SYMBOL(reference, name, setting) {&reference, name, setting},
#include "symbols/symbol_list.h"
#undef OWN_SYMBOL
};

void mark_symbol_roots(void (*mark)(Node*)) {
    for (const OwnSymbol& own : OwnSymbols) mark(*own.reference);
    for (Node* symbol : TypeSymbols) mark(symbol);
}

// A fresh console stream as the global value of a symbol.
static void set_console_stream(Node* symbol, int handle) {
    ProtectScope keep(&symbol);
    set_symbol_value(symbol, new_file_stream(handle));
}

// A name interned afresh takes three nodes: the symbol, its name and the pair of
// its bucket; link_object_symbols interns three names.
int init_symbols_nodes() {
    constexpr int OWN_NAMES = static_cast<int>(sizeof OwnSymbols / sizeof OwnSymbols[0]);
    constexpr int CONSOLE_STREAMS = 3;
    constexpr int OBJECT_NAMES = 3;
    return 3 * (OWN_NAMES + (NODE_TYPE_COUNT - 1) + OBJECT_NAMES) + CONSOLE_STREAMS;
}

void init_symbols() {
    for (const OwnSymbol& own : OwnSymbols) {
        Node* symbol = intern_symbol(own.name);
        *own.reference = symbol;   // a root from here on
        switch (own.setting) {
        case SET_NOTHING:
            break;
        case SET_ITSELF:
            set_symbol_value(symbol, symbol);
            set_symbol_function(symbol, symbol);
            break;
        case SET_T:
            set_symbol_value(symbol, T);
            break;
        case SET_CONSOLE_INPUT:
            set_console_stream(symbol, CONSOLE_INPUT);
            break;
        case SET_CONSOLE_OUTPUT:
            set_console_stream(symbol, CONSOLE_OUTPUT);
            break;
        case SET_CONSOLE_ERROR:
            set_console_stream(symbol, CONSOLE_ERROR);
            break;
        case SET_ERROR_STREAM:
            set_symbol_value(symbol, symbol_value(SymErrorOutput));
            break;
        case SET_GC_SYMBOLS:
            GcFlagSymbol = SymGcFlag;
            GcHookSymbol = SymGcHook;
            break;
        }
    }

    static const char* const type_names[NODE_TYPE_COUNT] = {
        nullptr, "SUBR", "FSUBR", "CONS", "SYMBOL", "FIXNUM", "FLONUM", "STRING",
        "OBJECT", "FILE-STREAM", "ARRAY", "CLOSURE", "CHARACTER", "UNNAMED-STREAM"};
    TypeSymbols[0] = NIL;
    for (int i = 1; i < NODE_TYPE_COUNT; i++) TypeSymbols[i] = intern_symbol(type_names[i]);

    link_object_symbols();
}

void install_builtins() {
    for (int i = 0; BuiltinTable[i].function; i++) {
        const BuiltinEntry& entry = BuiltinTable[i];
        if (!entry.name) continue;
        Node* symbol = intern_symbol(entry.name);
        ProtectScope keep(&symbol);
        set_symbol_function(symbol, new_subr(entry.function, entry.kind, i));
    }
    static const char* const aliases[][2] = {
        {"NOT", "NULL"}, {"FIRST", "CAR"}, {"SECOND", "CADR"},
        {"THIRD", "CADDR"}, {"FOURTH", "CADDDR"}, {"REST", "CDR"}};
    for (const auto& alias : aliases) {
        Node* name = intern_symbol(alias[0]);
        ProtectScope keep(&name);
        Node* original = intern_symbol(alias[1]);
        set_symbol_function(name, symbol_function(original));
    }
}

bool init_system() {
    // Routines of the floors above, registered once: the collector's roots in
    // the interpreter's own state, its report and hook, and the variables of an
    // object frame. They are C++ routines, so a Workspace restore keeps them.
    static const RootMarker markers[] = {mark_context_roots, mark_backtrace_roots,
                                         mark_object_roots, mark_symbol_roots,
#ifdef KLYVE_CHECK_CELLS
                                         check_var_env_cells,
#endif
                                         };
    for (RootMarker marker : markers) register_root_marker(marker);
    set_collection_routines(gc_before_collection, gc_after_collection);
    set_object_frame_routines(object_var_lookup, object_var_assign);
    init_memory();
    init_debug_state();
    if (restore_workspace(DEFAULT_WORKSPACE)) return true;
    init_obarray();
    init_symbols();
    init_readtable();
    init_classes();
    Node* const hooks[] = {SymEvalHook, SymApplyHook, SymTraceList, SymTraceEnable,
                           SymTraceLimit, SymBreakEnable, SymGcFlag, SymGcHook};
    for (Node* symbol : hooks) set_symbol_value(symbol, NIL);
    set_symbol_value(SymIntegerFormat, new_string("%ld"));
    set_symbol_value(SymFloatFormat, new_string("%g"));
    set_symbol_value(SymPrintCase, KeyUpcase);
    install_builtins();
    return false;
}
