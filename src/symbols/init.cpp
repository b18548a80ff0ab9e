// init.cpp: the interpreter's own symbols and the built-ins' symbols, interned in
// a fixed order for the initial world (toplevel/startup.cpp builds the rest).
// Interning order decides the order of symbols inside each Obarray bucket
// (newest first).
#include "symbols/init.h"

#include "errors/errors.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "symbols/builtins.h"
#include "symbols/symbols.h"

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
    watch_duty_symbols(SymEvalHook, SymTraceList);   // a restored world's values count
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
