// init.h: building the initial world, and the process-wide references to the
// symbols the interpreter's own routines compare with or read. The references
// are collector roots: interning alone does not keep the symbols alive, since a
// program can assign *OBARRAY* or replace its buckets.
#pragma once
#include "memory/node.h"

void init_system();
void init_symbols();     // again after a Workspace restore: the nodes are new
void install_builtins();

// Marks the symbols that the references below name (a root set of the collector).
// Between a heap release and the next init_symbols they name nodes of no
// particular kind; marking one of those only keeps it a collection longer.
void mark_symbol_roots(void (*mark)(Node*));

// The marker symbol, bound to T.
constexpr const char* MARKER_SYMBOL_NAME = "*KLYVE*";

extern Node* SymDot;
extern Node* SymQuote;
extern Node* SymFunction;
extern Node* SymBackquote;
extern Node* SymComma;
extern Node* SymCommaAt;
extern Node* SymLambda;
extern Node* SymMacro;
extern Node* SymEql;
extern Node* SymIntegerFormat;
extern Node* SymFloatFormat;
extern Node* SymHistoryMinus;    // -
extern Node* SymHistoryPlus;     // +
extern Node* SymHistoryPlus2;    // ++
extern Node* SymHistoryPlus3;    // +++
extern Node* SymHistoryStar;     // *
extern Node* SymHistoryStar2;    // **
extern Node* SymHistoryStar3;    // ***
extern Node* SymSetf;            // *SETF*
extern Node* SymCar;
extern Node* SymCdr;
extern Node* SymNth;
extern Node* SymAref;
extern Node* SymGet;
extern Node* SymSymbolValue;
extern Node* SymSymbolFunction;
extern Node* SymSymbolPlist;
extern Node* SymReadtable;
extern Node* KeyWhiteSpace;
extern Node* KeyConstituent;
extern Node* KeyNmacro;
extern Node* KeyTmacro;
extern Node* KeySescape;
extern Node* KeyMescape;
extern Node* KeyTest;
extern Node* KeyTestNot;
extern Node* KeyDirection;
extern Node* KeyInput;
extern Node* KeyOutput;
extern Node* SymPrintCase;
extern Node* KeyUpcase;
extern Node* KeyDowncase;
extern Node* KeyStart;
extern Node* KeyEnd;
extern Node* KeyStart1;
extern Node* KeyEnd1;
extern Node* KeyStart2;
extern Node* KeyEnd2;
extern Node* KeyVerbose;
extern Node* KeyPrint;
extern Node* KeyCount;
extern Node* KeyKey;
extern Node* LambdaOptional;
extern Node* LambdaRest;
extern Node* LambdaKey;
extern Node* LambdaAux;
extern Node* LambdaAllowOtherKeys;
extern Node* SymStandardInput;
extern Node* SymStandardOutput;
extern Node* SymErrorOutput;
extern Node* SymDebugIo;
extern Node* SymTraceOutput;
extern Node* SymEvalHook;
extern Node* SymApplyHook;
extern Node* SymTraceList;
extern Node* SymTraceEnable;
extern Node* SymTraceLimit;
extern Node* SymBreakEnable;
extern Node* SymGcFlag;
extern Node* SymGcHook;
extern Node* SymMarker;
extern Node* TypeSymbols[14];    // by NodeType tag; FREE has none
