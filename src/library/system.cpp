// system.cpp: the built-ins that work on the system itself: the collector and
// the heap's growth (GC, EXPAND, ALLOC, ROOM), the Transcript (DRIBBLE), the
// type of a value (TYPE-OF), leaving the program (EXIT), running a command
// (SYSTEM) and reading a raw key (GET-KEY).
#include <cstdint>

#include "errors/errors.h"
#include "library/args.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "streams/streams.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/toplevel.h"

// Counts taken from a FIXNUM use its low 16 bits as a signed number.
static int low16(Node* fixnum) { return static_cast<int16_t>(fixnum_value(fixnum)); }

// GC: one full collection.
Node* subr_gc() {
    last_arg();
    collect_garbage();
    return NIL;
}

// EXPAND: adds up to n Segments (default 1) and answers how many were added;
// the first refusal stops it.
Node* subr_expand() {
    int n = 1;
    if (more_args()) n = low16(next_arg_fixnum());
    last_arg();
    int added = 0;
    while (added < n && add_segment()) added++;
    return new_fixnum(added);
}

// ALLOC: the node count of Segments added from now on; answers the old one.
// A count of 0 or less makes every later add_segment fail, and one above the
// largest Segment is limited there.
Node* subr_alloc() {
    int n = low16(next_arg_fixnum());
    last_arg();
    int previous = AllocCount;
    AllocCount = static_cast<int16_t>(n);
    return new_fixnum(previous);
}

// ROOM: the memory statistics; its one optional argument is ignored.
Node* subr_room() {
    if (more_args()) next_arg();
    last_arg();
    print_memory_stats(stdout_putstr);
    return NIL;
}

// DRIBBLE: closes the Transcript and, given a name, opens that file as the new
// one. A file that cannot be opened shows only in the NIL result; one whose last
// bytes could not be written is named on the console as it closes.
Node* subr_dribble() {
    Node* name = NIL;
    if (more_args()) name = next_arg_name();
    last_arg();
    transcript_close();
    if (name != NIL) {
        int handle = file_open(string_text(name), "w");
        // The open may have waited in a break loop that opened a Transcript of its own.
        transcript_close();
        Transcript = handle;
    }
    return Transcript ? T : NIL;
}

// TYPE-OF: the symbol naming the type of its argument; further arguments are
// not looked at.
Node* subr_type_of() {
    Node* value = next_arg();
    if (value == NIL) return NIL;
    if (value->type == FREE || value->type > UNNAMED_STREAM) signal_error_at_form("bad node type");
    return TypeSymbols[value->type];
}

// EXIT: closes the Transcript and ends the process with status 0.
Node* subr_exit() {
    last_arg();
    wrap_up();
}

// SYSTEM: T for a command that ended with status 0; otherwise its status, or
// the error number when it could not be started.
Node* subr_system() {
    const char* text = "COMMAND";
    if (more_args()) {
        const char* given = string_text(next_arg_string());   // kept alive by current_args
        text = given ? given : "";
    }
    last_arg();
    int error_number = 0;
    int status = run_command(text, &error_number);
    if (status == 0) return T;
    return new_fixnum(status < 0 ? error_number : status);
}

// GET-KEY: the next byte of input, unechoed and outside the line buffer.
Node* subr_get_key() {
    last_arg();
    return new_fixnum(get_key_raw());
}
