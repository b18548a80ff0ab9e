// symbol_list.h: the symbols the interpreter's own routines compare with or read,
// one line each: OWN_SYMBOL(reference, Lisp name, what is set once interned).
// The includer defines OWN_SYMBOL: init.h declares the references, init.cpp
// defines them and makes the table that init_symbols interns from and the
// collector marks, so a symbol written here is always a root.
//
// The lines are in interning order. Each Obarray bucket holds its symbols newest
// first and programs see the buckets through *OBARRAY*: a line never moves.
// The setting runs before the next line is interned (see OwnSymbolSetting).
// No include guard: the file is meant to be included more than once.

OWN_SYMBOL(UnboundMarker, "*UNBOUND*", SET_ITSELF)
OWN_SYMBOL(T, "T", SET_T)

OWN_SYMBOL(SymDot, ".", SET_NOTHING)
OWN_SYMBOL(SymQuote, "QUOTE", SET_NOTHING)
OWN_SYMBOL(SymFunction, "FUNCTION", SET_NOTHING)
OWN_SYMBOL(SymBackquote, "BACKQUOTE", SET_NOTHING)
OWN_SYMBOL(SymComma, "COMMA", SET_NOTHING)
OWN_SYMBOL(SymCommaAt, "COMMA-AT", SET_NOTHING)
OWN_SYMBOL(SymLambda, "LAMBDA", SET_NOTHING)
OWN_SYMBOL(SymMacro, "MACRO", SET_NOTHING)
OWN_SYMBOL(SymEql, "EQL", SET_NOTHING)
OWN_SYMBOL(SymIntegerFormat, "*INTEGER-FORMAT*", SET_NOTHING)
OWN_SYMBOL(SymFloatFormat, "*FLOAT-FORMAT*", SET_NOTHING)

// The top level's history variables.
OWN_SYMBOL(SymHistoryPlus, "+", SET_NOTHING)
OWN_SYMBOL(SymHistoryPlus2, "++", SET_NOTHING)
OWN_SYMBOL(SymHistoryPlus3, "+++", SET_NOTHING)
OWN_SYMBOL(SymHistoryStar, "*", SET_NOTHING)
OWN_SYMBOL(SymHistoryStar2, "**", SET_NOTHING)
OWN_SYMBOL(SymHistoryStar3, "***", SET_NOTHING)
OWN_SYMBOL(SymHistoryMinus, "-", SET_NOTHING)

// SETF: the property holding a place's update form, and the places it knows.
OWN_SYMBOL(SymSetf, "*SETF*", SET_NOTHING)
OWN_SYMBOL(SymCar, "CAR", SET_NOTHING)
OWN_SYMBOL(SymCdr, "CDR", SET_NOTHING)
OWN_SYMBOL(SymNth, "NTH", SET_NOTHING)
OWN_SYMBOL(SymAref, "AREF", SET_NOTHING)
OWN_SYMBOL(SymGet, "GET", SET_NOTHING)
OWN_SYMBOL(SymSymbolValue, "SYMBOL-VALUE", SET_NOTHING)
OWN_SYMBOL(SymSymbolFunction, "SYMBOL-FUNCTION", SET_NOTHING)
OWN_SYMBOL(SymSymbolPlist, "SYMBOL-PLIST", SET_NOTHING)

// The read table and its character kinds.
OWN_SYMBOL(SymReadtable, "*READTABLE*", SET_NOTHING)
OWN_SYMBOL(KeyWhiteSpace, ":WHITE-SPACE", SET_NOTHING)
OWN_SYMBOL(KeyConstituent, ":CONSTITUENT", SET_NOTHING)
OWN_SYMBOL(KeyNmacro, ":NMACRO", SET_NOTHING)
OWN_SYMBOL(KeyTmacro, ":TMACRO", SET_NOTHING)
OWN_SYMBOL(KeySescape, ":SESCAPE", SET_NOTHING)
OWN_SYMBOL(KeyMescape, ":MESCAPE", SET_NOTHING)

// Keyword arguments of the built-ins, and the print case.
OWN_SYMBOL(KeyTest, ":TEST", SET_NOTHING)
OWN_SYMBOL(KeyTestNot, ":TEST-NOT", SET_NOTHING)
OWN_SYMBOL(KeyDirection, ":DIRECTION", SET_NOTHING)
OWN_SYMBOL(KeyInput, ":INPUT", SET_NOTHING)
OWN_SYMBOL(KeyOutput, ":OUTPUT", SET_NOTHING)
OWN_SYMBOL(SymPrintCase, "*PRINT-CASE*", SET_NOTHING)
OWN_SYMBOL(KeyUpcase, ":UPCASE", SET_NOTHING)
OWN_SYMBOL(KeyDowncase, ":DOWNCASE", SET_NOTHING)
OWN_SYMBOL(KeyStart, ":START", SET_NOTHING)
OWN_SYMBOL(KeyEnd, ":END", SET_NOTHING)
OWN_SYMBOL(KeyStart1, ":START1", SET_NOTHING)
OWN_SYMBOL(KeyEnd1, ":END1", SET_NOTHING)
OWN_SYMBOL(KeyStart2, ":START2", SET_NOTHING)
OWN_SYMBOL(KeyEnd2, ":END2", SET_NOTHING)
OWN_SYMBOL(KeyVerbose, ":VERBOSE", SET_NOTHING)
OWN_SYMBOL(KeyPrint, ":PRINT", SET_NOTHING)
OWN_SYMBOL(KeyCount, ":COUNT", SET_NOTHING)
OWN_SYMBOL(KeyKey, ":KEY", SET_NOTHING)

// Lambda-list keywords.
OWN_SYMBOL(LambdaOptional, "&OPTIONAL", SET_NOTHING)
OWN_SYMBOL(LambdaRest, "&REST", SET_NOTHING)
OWN_SYMBOL(LambdaKey, "&KEY", SET_NOTHING)
OWN_SYMBOL(LambdaAux, "&AUX", SET_NOTHING)
OWN_SYMBOL(LambdaAllowOtherKeys, "&ALLOW-OTHER-KEYWORDS", SET_NOTHING)

// The standard streams: three console streams, and two that share the error one.
OWN_SYMBOL(SymStandardInput, "*STANDARD-INPUT*", SET_CONSOLE_INPUT)
OWN_SYMBOL(SymStandardOutput, "*STANDARD-OUTPUT*", SET_CONSOLE_OUTPUT)
OWN_SYMBOL(SymErrorOutput, "*ERROR-OUTPUT*", SET_CONSOLE_ERROR)
OWN_SYMBOL(SymDebugIo, "*DEBUG-IO*", SET_ERROR_STREAM)
OWN_SYMBOL(SymTraceOutput, "*TRACE-OUTPUT*", SET_ERROR_STREAM)

// Hooks, tracing and the collector's variables.
OWN_SYMBOL(SymEvalHook, "*EVALHOOK*", SET_NOTHING)
OWN_SYMBOL(SymApplyHook, "*APPLYHOOK*", SET_NOTHING)
OWN_SYMBOL(SymTraceList, "*TRACELIST*", SET_NOTHING)
OWN_SYMBOL(SymTraceEnable, "*TRACENABLE*", SET_NOTHING)
OWN_SYMBOL(SymTraceLimit, "*TRACELIMIT*", SET_NOTHING)
OWN_SYMBOL(SymBreakEnable, "*BREAKENABLE*", SET_NOTHING)
OWN_SYMBOL(SymGcFlag, "*GC-FLAG*", SET_NOTHING)
OWN_SYMBOL(SymGcHook, "*GC-HOOK*", SET_GC_SYMBOLS)

OWN_SYMBOL(SymMarker, MARKER_SYMBOL_NAME, SET_T)
