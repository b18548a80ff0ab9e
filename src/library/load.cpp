// load.cpp: the built-ins that read and write whole files of the system's own:
// LOAD (source files), SAVE and RESTORE (Workspaces).
#include "library/args.h"
#include "memory/memory.h"
#include "reader/loader.h"
#include "streams/streams.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/toplevel.h"
#include "workspace/workspace.h"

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

// SAVE: writes the Workspace; NIL when the file cannot be opened.
Node* subr_save() {
    Node* name = next_arg_name();
    last_arg();
    return save_workspace(string_text(name)) ? T : NIL;
}

// RESTORE: NIL when the file cannot be opened or is no Workspace. Otherwise the
// old world is gone and nothing may return into it: the message goes to the
// restored world's fresh output stream and control goes to the top level.
Node* subr_restore() {
    Node* name = next_arg_name();
    last_arg();
    if (!restore_workspace(string_text(name))) return NIL;
    stdout_putstr("[ returning to the top level ]\n");
    jump_to_restore_target();
}
