// loader.cpp: reading a source file and evaluating each expression, inside an
// error trap of its own so that an error ends only that load. A file may be a
// script, run by its "#!" line.
#include "reader/loader.h"

#include <cstdio>
#include <cstring>

#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "printer/printer.h"
#include "platform/files.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/symbols.h"

// Names with the default extension appended are formed here; a name too long
// for it is not loaded.
constexpr int FILE_NAME_AREA = 101;

// A first line that starts with "#!" names the program that runs the file as a
// script (#!/usr/bin/env klyve): it is skipped like a comment. Any other start
// is given back to be read: its first character to the stream, which keeps one,
// and the second to the file.
static void skip_script_line(Node* stream) {
    int file = stream_file(stream);
    int c = file_getc(file);
    if (c == '#') {
        int next = file_getc(file);
        if (next == '!') {
            while (c >= 0 && c != '\n') c = file_getc(file);
            return;
        }
        file_ungetc(next, file);
    }
    stream_ungetc(stream, c);
}

bool load_file(const char* name, bool verbose, bool print) {
    char extended[FILE_NAME_AREA];
    if (needs_extension(name)) {
        if (std::strlen(name) + 4 >= sizeof extended) return false;
        std::snprintf(extended, sizeof extended, "%s.lsp", name);
        // A script goes by its own name (./hello): with no NAME.lsp there, the
        // file NAME itself is loaded.
        if (file_kind(extended) != FILE_ABSENT || file_kind(name) != FILE_PRESENT) name = extended;
    }
    Node* stream = NIL;
    Node* expr = NIL;
    ProtectScope keep(&stream, &expr);
    stream = new_file_stream(NO_FILE);
    int handle = file_open(name, "r");
    if (!handle) return false;
    set_stream_file(stream, handle);
    skip_script_line(stream);
    if (verbose) {
        stdout_putstr("; loading \"");
        stdout_putstr(name);
        stdout_putstr("\"\n");
    }
    volatile bool result = false;
    volatile int form_line = 1;
    const char* volatile opened = name;
    ContextFrame frame;
    begin_context(&frame, CTX_ERROR, T);
    if (_setjmp(frame.resume) == 0) {
        while (read_expr(stream, &expr, &form_line)) {
            expr = eval_form(expr);
            if (print) stdout_print(expr);
        }
        result = true;
    } else {
        // The error's report has been printed: it is followed by where in the
        // file the failing form began, since a report names only its culprit.
        char where[32];
        std::snprintf(where, sizeof where, "\", the form at line %d\n", form_line);
        errout_putstr("; in \"");
        errout_putstr(opened);
        errout_putstr(where);
    }
    end_context(&frame);
    file_close(stream_file(stream));
    set_stream_file(stream, NO_FILE);
    return result;
}
