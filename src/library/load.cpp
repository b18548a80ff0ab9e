// load.cpp: LOAD, the built-in that reads a source file.
#include "library/args.h"
#include "memory/memory.h"
#include "reader/loader.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

// LOAD: loads a source file; :VERBOSE (default on) prints the loading message,
// :PRINT (default off) each value. T when the whole file was loaded. Other
// arguments after the name are not looked at.
Node* subr_load() {
    Node* name = next_arg_name();
    ProtectScope keep(&name);    // the name's text is read while the file runs
    Node* value;
    bool verbose = true;
    bool print = false;
    if (find_keyword_arg(KeyVerbose, &value)) verbose = value != NIL;
    if (find_keyword_arg(KeyPrint, &value)) print = value != NIL;
    return load_file(string_text(name), verbose, print) ? T : NIL;
}
