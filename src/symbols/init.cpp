// init.cpp: the initial world, in a fixed order. Interning order decides the
// order of symbols inside each Obarray bucket (newest first).
#include "symbols/init.h"

#include "errors/errors.h"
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

Node *SymDot, *SymQuote, *SymFunction, *SymBackquote, *SymComma, *SymCommaAt, *SymLambda,
    *SymMacro, *SymEql, *SymIntegerFormat, *SymFloatFormat;
Node *SymHistoryMinus, *SymHistoryPlus, *SymHistoryPlus2, *SymHistoryPlus3, *SymHistoryStar,
    *SymHistoryStar2, *SymHistoryStar3;
Node *SymSetf, *SymCar, *SymCdr, *SymNth, *SymAref, *SymGet, *SymSymbolValue,
    *SymSymbolFunction, *SymSymbolPlist;
Node *SymReadtable, *KeyWhiteSpace, *KeyConstituent, *KeyNmacro, *KeyTmacro, *KeySescape,
    *KeyMescape;
Node *KeyTest, *KeyTestNot, *KeyDirection, *KeyInput, *KeyOutput, *SymPrintCase, *KeyUpcase,
    *KeyDowncase, *KeyStart, *KeyEnd, *KeyStart1, *KeyEnd1, *KeyStart2, *KeyEnd2, *KeyVerbose,
    *KeyPrint, *KeyCount, *KeyKey;
Node *LambdaOptional, *LambdaRest, *LambdaKey, *LambdaAux, *LambdaAllowOtherKeys;
Node *SymStandardInput, *SymStandardOutput, *SymErrorOutput, *SymDebugIo, *SymTraceOutput;
Node *SymEvalHook, *SymApplyHook, *SymTraceList, *SymTraceEnable, *SymTraceLimit,
    *SymBreakEnable, *SymGcFlag, *SymGcHook, *SymMarker;
Node* TypeSymbols[14];

static void intern_into(Node** ref, const char* name) { *ref = intern_symbol(name); }

// Every process-wide symbol reference, for the collector.
static Node** const SymbolRoots[] = {
    &UnboundMarker, &T, &SymDot, &SymQuote, &SymFunction, &SymBackquote, &SymComma, &SymCommaAt,
    &SymLambda, &SymMacro, &SymEql, &SymIntegerFormat, &SymFloatFormat, &SymHistoryMinus,
    &SymHistoryPlus, &SymHistoryPlus2, &SymHistoryPlus3, &SymHistoryStar, &SymHistoryStar2,
    &SymHistoryStar3, &SymSetf, &SymCar, &SymCdr, &SymNth, &SymAref, &SymGet, &SymSymbolValue,
    &SymSymbolFunction, &SymSymbolPlist, &SymReadtable, &KeyWhiteSpace, &KeyConstituent,
    &KeyNmacro, &KeyTmacro, &KeySescape, &KeyMescape, &KeyTest, &KeyTestNot, &KeyDirection,
    &KeyInput, &KeyOutput, &SymPrintCase, &KeyUpcase, &KeyDowncase, &KeyStart, &KeyEnd,
    &KeyStart1, &KeyEnd1, &KeyStart2, &KeyEnd2, &KeyVerbose, &KeyPrint, &KeyCount, &KeyKey,
    &LambdaOptional, &LambdaRest, &LambdaKey, &LambdaAux, &LambdaAllowOtherKeys,
    &SymStandardInput, &SymStandardOutput, &SymErrorOutput, &SymDebugIo, &SymTraceOutput,
    &SymEvalHook, &SymApplyHook, &SymTraceList, &SymTraceEnable, &SymTraceLimit, &SymBreakEnable,
    &SymGcFlag, &SymGcHook, &SymMarker,
};

void mark_symbol_roots(void (*mark)(Node*)) {
    for (Node** ref : SymbolRoots) mark(*ref);
    for (Node* symbol : TypeSymbols) mark(symbol);
}

// A fresh console stream as the global value of a symbol.
static void set_console_stream(Node* symbol, int handle) {
    ProtectScope keep(&symbol);
    set_symbol_value(symbol, new_file_stream(handle));
}

void init_symbols() {
    UnboundMarker = intern_symbol("*UNBOUND*");
    set_symbol_value(UnboundMarker, UnboundMarker);
    set_symbol_function(UnboundMarker, UnboundMarker);
    T = intern_symbol("T");
    set_symbol_value(T, T);

    intern_into(&SymDot, ".");
    intern_into(&SymQuote, "QUOTE");
    intern_into(&SymFunction, "FUNCTION");
    intern_into(&SymBackquote, "BACKQUOTE");
    intern_into(&SymComma, "COMMA");
    intern_into(&SymCommaAt, "COMMA-AT");
    intern_into(&SymLambda, "LAMBDA");
    intern_into(&SymMacro, "MACRO");
    intern_into(&SymEql, "EQL");
    intern_into(&SymIntegerFormat, "*INTEGER-FORMAT*");
    intern_into(&SymFloatFormat, "*FLOAT-FORMAT*");

    intern_into(&SymHistoryPlus, "+");
    intern_into(&SymHistoryPlus2, "++");
    intern_into(&SymHistoryPlus3, "+++");
    intern_into(&SymHistoryStar, "*");
    intern_into(&SymHistoryStar2, "**");
    intern_into(&SymHistoryStar3, "***");
    intern_into(&SymHistoryMinus, "-");

    intern_into(&SymSetf, "*SETF*");
    intern_into(&SymCar, "CAR");
    intern_into(&SymCdr, "CDR");
    intern_into(&SymNth, "NTH");
    intern_into(&SymAref, "AREF");
    intern_into(&SymGet, "GET");
    intern_into(&SymSymbolValue, "SYMBOL-VALUE");
    intern_into(&SymSymbolFunction, "SYMBOL-FUNCTION");
    intern_into(&SymSymbolPlist, "SYMBOL-PLIST");

    intern_into(&SymReadtable, "*READTABLE*");
    intern_into(&KeyWhiteSpace, ":WHITE-SPACE");
    intern_into(&KeyConstituent, ":CONSTITUENT");
    intern_into(&KeyNmacro, ":NMACRO");
    intern_into(&KeyTmacro, ":TMACRO");
    intern_into(&KeySescape, ":SESCAPE");
    intern_into(&KeyMescape, ":MESCAPE");

    intern_into(&KeyTest, ":TEST");
    intern_into(&KeyTestNot, ":TEST-NOT");
    intern_into(&KeyDirection, ":DIRECTION");
    intern_into(&KeyInput, ":INPUT");
    intern_into(&KeyOutput, ":OUTPUT");
    intern_into(&SymPrintCase, "*PRINT-CASE*");
    intern_into(&KeyUpcase, ":UPCASE");
    intern_into(&KeyDowncase, ":DOWNCASE");
    intern_into(&KeyStart, ":START");
    intern_into(&KeyEnd, ":END");
    intern_into(&KeyStart1, ":START1");
    intern_into(&KeyEnd1, ":END1");
    intern_into(&KeyStart2, ":START2");
    intern_into(&KeyEnd2, ":END2");
    intern_into(&KeyVerbose, ":VERBOSE");
    intern_into(&KeyPrint, ":PRINT");
    intern_into(&KeyCount, ":COUNT");
    intern_into(&KeyKey, ":KEY");

    intern_into(&LambdaOptional, "&OPTIONAL");
    intern_into(&LambdaRest, "&REST");
    intern_into(&LambdaKey, "&KEY");
    intern_into(&LambdaAux, "&AUX");
    intern_into(&LambdaAllowOtherKeys, "&ALLOW-OTHER-KEYWORDS");

    intern_into(&SymStandardInput, "*STANDARD-INPUT*");
    set_console_stream(SymStandardInput, CONSOLE_INPUT);
    intern_into(&SymStandardOutput, "*STANDARD-OUTPUT*");
    set_console_stream(SymStandardOutput, CONSOLE_OUTPUT);
    intern_into(&SymErrorOutput, "*ERROR-OUTPUT*");
    set_console_stream(SymErrorOutput, CONSOLE_ERROR);
    intern_into(&SymDebugIo, "*DEBUG-IO*");
    set_symbol_value(SymDebugIo, symbol_value(SymErrorOutput));
    intern_into(&SymTraceOutput, "*TRACE-OUTPUT*");
    set_symbol_value(SymTraceOutput, symbol_value(SymErrorOutput));

    intern_into(&SymEvalHook, "*EVALHOOK*");
    intern_into(&SymApplyHook, "*APPLYHOOK*");
    intern_into(&SymTraceList, "*TRACELIST*");
    intern_into(&SymTraceEnable, "*TRACENABLE*");
    intern_into(&SymTraceLimit, "*TRACELIMIT*");
    intern_into(&SymBreakEnable, "*BREAKENABLE*");
    intern_into(&SymGcFlag, "*GC-FLAG*");
    intern_into(&SymGcHook, "*GC-HOOK*");
    GcFlagSymbol = SymGcFlag;
    GcHookSymbol = SymGcHook;

    intern_into(&SymMarker, MARKER_SYMBOL_NAME);
    set_symbol_value(SymMarker, T);

    static const char* const type_names[14] = {
        nullptr, "SUBR", "FSUBR", "CONS", "SYMBOL", "FIXNUM", "FLONUM", "STRING",
        "OBJECT", "FILE-STREAM", "ARRAY", "CLOSURE", "CHARACTER", "UNNAMED-STREAM"};
    TypeSymbols[0] = NIL;
    for (int i = 1; i < 14; i++) intern_into(&TypeSymbols[i], type_names[i]);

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

void init_system() {
    // The collector's roots in the interpreter's own state, its report and hook.
    static const RootMarker markers[] = {mark_context_roots, mark_backtrace_roots,
                                         mark_object_roots, mark_symbol_roots};
    for (RootMarker marker : markers) register_root_marker(marker);
    set_collection_routines(gc_before_collection, gc_after_collection);
    init_memory();
    init_debug_state();
    if (restore_workspace("klyve.wks")) return;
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
}
