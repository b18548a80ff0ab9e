// pprint.cpp: PPRINT, the pretty printer. A list whose flat printed size
// reaches PpMaxWidth is broken over lines, its elements aligned in a column;
// everything else, vectors included, is written in one piece by print_expr.
// Sizes are measured by printing to NIL and reading the character counter.
#include <cstdint>

#include "library/args.h"
#include "memory/memory.h"
#include "platform/stacks.h"
#include "printer/printer.h"
#include "streams/streams.h"
#include "symbols/builtins.h"

namespace {

// The state of the pretty-print under way.
Node* PpStream = NIL;       // the output stream; PPRINT keeps it protected
int16_t PpColumn = 0;       // the output column, 0 after a newline
int16_t PpIndent = 0;       // the column a line break returns to
int16_t PpMaxWidth = 40;    // a list printing shorter than this stays on one line

// Lists nested deeper than this inside broken lists are written flat by
// print_expr (which bounds its own depth), so the recursion below stays far
// from the native stack's limit, and the cost of measuring every level again
// stays small however deep a structure is.
constexpr int PP_DEPTH_LIMIT = 1000;

void add_to_column(int n) { PpColumn = static_cast<int16_t>(PpColumn + n); }

int16_t pp_flatsize(Node* value) {
    CharCounter = 0;
    print_expr(NIL, value, true);
    return CharCounter;
}

void pp_putc(int ch) {
    stream_putc(PpStream, ch);
    add_to_column(1);
}

void pp_newline() {
    stream_terpri(PpStream);
    PpColumn = 0;
    while (PpColumn < PpIndent) pp_putc(' ');
}

void pp_atom(Node* value) {
    print_expr(PpStream, value, true);
    add_to_column(pp_flatsize(value));
}

void pp_expr(Node* value, int depth);

// The size test does not look at the current column: a short sublist stays on
// its line however far that line already reaches.
void pp_list(Node* list, int depth) {
    int16_t size = pp_flatsize(list);
    if (size < PpMaxWidth) {
        print_expr(PpStream, list, true);
        add_to_column(size);
        return;
    }
    int16_t saved_indent = PpIndent;
    pp_putc('(');
    if (consp(car(list))) {
        // Every element, the first included, goes in the column after "(".
        PpIndent = PpColumn;
    } else {
        // The operator and a space, then the arguments in a column after it.
        pp_atom(car(list));
        pp_putc(' ');
        PpIndent = PpColumn;
        list = cdr(list);
    }
    for (; consp(list); list = cdr(list)) {
        pp_expr(car(list), depth + 1);
        if (consp(cdr(list))) pp_newline();
    }
    if (list != NIL) {
        pp_putc(' ');
        pp_putc('.');
        pp_putc(' ');
        pp_atom(list);
    }
    pp_putc(')');
    PpIndent = saved_indent;
}

void pp_expr(Node* value, int depth) {
    check_native_stack();
    if (consp(value) && depth < PP_DEPTH_LIMIT)
        pp_list(value, depth);
    else
        pp_atom(value);
}

}  // namespace

// PPRINT value [stream] -> NIL. Every node printed is reached from the
// protected value; the stream in PpStream is protected through the local. The
// cells of a pretty-print under way are put back afterwards, so a PPRINT run
// from *GC-HOOK* in the middle of another (output to a string stream collects)
// leaves the outer one undisturbed; the outer stream stays protected by the
// outer call, and a value left in PpStream by a jump out is never read.
Node* subr_pprint() {
    Node* value = next_arg();
    Node* stream = more_args() ? next_arg_stream() : standard_output();
    last_arg();
    Node* outer_stream = PpStream;
    int16_t outer_column = PpColumn;
    int16_t outer_indent = PpIndent;
    ProtectScope keep(&value, &stream);
    PpStream = stream;
    PpColumn = 0;
    PpIndent = 0;
    PpMaxWidth = 40;
    pp_expr(value, 0);
    pp_newline();
    PpStream = outer_stream;
    PpColumn = outer_column;
    PpIndent = outer_indent;
    return NIL;
}
