// reader.cpp: the table-driven reader, the Readtable and the eight standard read
// macros. Every character is classified by the current value of *READTABLE*,
// looked up afresh each time, so a program that changes the table changes the
// syntax from the next character on.
//
// Nesting recurses: a list calls read_item, which calls the macro of `(` through
// apply_function, which reads the inner list. Each level holds EvalStack
// entries (apply_function's and the list's head), so deep input runs out of
// EvalStack ("evaluation stack overflow") long before it runs out of native stack.
// The text of a token or a string literal is gathered in a buffer of the routine
// reading it, out of line, so that its size never weighs on that recursion.
//
// Every character the reader takes is a step of the poll ration, whatever the
// stream: reading a file or a string that never ends, or a form that never
// closes, can be broken off with the break keys. A break loop opened there reads
// and evaluates at its own level, so nothing the reader holds lives only in a
// global while it takes a character.
#include "reader/reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "errors/errors.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "platform/console.h"
#include "platform/stacks.h"
#include "streams/streams.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

char token_buffer[TOKEN_BUFFER_SIZE];

// The characters kept of a token or a string literal: the longest STRING there
// can be. A token's characters past them are read and dropped; a string
// literal ends there (its closing quote consumed when it comes next), and
// what follows is read as further input.
constexpr int TOKEN_MAX = MAX_STRING_LENGTH - 1;
constexpr int READTABLE_SIZE = 256;

// The text of one token or string literal, with its NUL.
struct TokenText {
    char text[TOKEN_MAX + 1];
    int length;
};

// The next character of the stream, after a step of the poll ration.
static int next_char(Node* stream) {
    poll_step();
    return stream_getc(stream);
}

// -- Character classes --------------------------------------------------------
// Plain ASCII; codes 128 to 255 and -1 belong to none of them.

static bool is_space(int c) { return (c >= 9 && c <= 13) || c == 32; }
static bool is_digit(int c) { return c >= '0' && c <= '9'; }
static bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
static int to_upper(int c) { return is_lower(c) ? c - 'a' + 'A' : c; }

// -- The Readtable --------------------------------------------------------------

Node* readtable_entry(int code) {
    Node* table = symbol_value(SymReadtable);
    if (!is_type(table, ARRAY) || code < 0 || code >= vector_size(table)) return NIL;
    return vector_ref(table, code);
}

void init_readtable() {
    // The table is the value of *READTABLE* before it is filled, so the
    // allocations below cannot collect it.
    set_symbol_value(SymReadtable, new_vector(READTABLE_SIZE));
    Node* table = symbol_value(SymReadtable);

    static const int white_space[] = {9, 32, 12, 13, 10};
    for (int c : white_space) vector_set(table, c, KeyWhiteSpace);
    for (const char* p = "!$%&*+-./0123456789:<=>?@[]^_{}~"; *p; p++)
        vector_set(table, static_cast<unsigned char>(*p), KeyConstituent);
    for (int c = 'A'; c <= 'Z'; c++) {
        vector_set(table, c, KeyConstituent);
        vector_set(table, c - 'A' + 'a', KeyConstituent);
    }
    vector_set(table, '\\', KeySescape);
    vector_set(table, '|', KeyMescape);

    // Macro characters and the BuiltinTable rows of their functions.
    struct MacroEntry { int code; Node* kind; int index; };
    const MacroEntry macros[] = {
        {'#', KeyNmacro, 0}, {'\'', KeyTmacro, 1}, {'"', KeyTmacro, 2}, {'`', KeyTmacro, 3},
        {',', KeyTmacro, 4}, {'(', KeyTmacro, 5}, {')', KeyTmacro, 6}, {';', KeyTmacro, 7},
    };
    for (const MacroEntry& m : macros) {
        const BuiltinEntry& entry = BuiltinTable[m.index];
        Node* macro = new_cons(m.kind, new_subr(entry.function, entry.kind, m.index));
        vector_set(table, m.code, macro);
    }
}

// -- Shared pieces --------------------------------------------------------------

// End of input where more was needed. One more character is taken first, so an
// end-of-input mark pushed back into a file stream is used up. At a terminal
// the end of input was a key and the next character would be the next line the
// user types: there only a pushed-back mark is taken, and the report comes at once.
[[noreturn]] static void unexpected_eof(Node* stream) {
    if (!reads_edited_console(stream) || stream_has_saved(stream)) next_char(stream);
    signal_error("unexpected EOF", UnboundMarker);
}

// Skips ASCII space characters; the first other character (or -1) is pushed back
// and returned. The list and vector readers decide on `)` with this, not with the
// Readtable.
static int peek_non_space(Node* stream) {
    int c;
    do c = next_char(stream);
    while (is_space(c));
    stream_ungetc(stream, c);
    return c;
}

// Applies a Readtable function to (stream code): a CONS result holds the value read.
static Node* call_read_macro(Node* fun, Node* stream, int code) {
    Node* args;
    {
        // A collection here may run *GC-HOOK*, which can change the Readtable.
        ProtectScope keep(&fun, &stream);
        args = new_cons(new_fixnum(code), NIL);   // a character code: a preset FIXNUM
        args = new_cons(stream, args);
    }
    return apply_function(fun, args);
}

// -- Tokens ---------------------------------------------------------------------

// Fills token with one token and answers the character that ended it, not yet
// pushed back. *escaped tells whether an escape character occurred; the length
// counts the characters kept (a NUL may be among them).
static int read_token(Node* stream, TokenText* token, bool* escaped) {
    int n = 0;
    bool in_escape = false;
    *escaped = false;
    auto append = [&n, token](int c) {
        if (n < TOKEN_MAX) token->text[n++] = static_cast<char>(c);   // the rest is dropped
    };
    int c;
    for (;;) {
        c = next_char(stream);
        if (!in_escape) {
            if (c < 0) break;
            Node* entry = readtable_entry(c);
            if (entry == KeySescape) {
                int next = next_char(stream);
                if (next < 0) unexpected_eof(stream);
                append(next);
                *escaped = true;
            } else if (entry == KeyMescape) {
                *escaped = true;
                in_escape = true;
            } else if (entry == KeyConstituent) {
                append(to_upper(c));
            } else {
                break;
            }
        } else {
            if (c < 0) unexpected_eof(stream);
            Node* entry = readtable_entry(c);
            if (entry == KeySescape) {
                int next = next_char(stream);
                if (next < 0) unexpected_eof(stream);
                append(next);
            } else if (entry == KeyMescape) {
                in_escape = false;
            } else {
                append(c);
            }
        }
    }
    token->text[n] = '\0';
    if (n == 0) signal_error("zero length name", UnboundMarker);
    token->length = n;
    return c;
}

// One token, its terminating character pushed back (which may allocate, into a
// string stream).
static void read_token_text(Node* stream, TokenText* token, bool* escaped) {
    int terminator = read_token(stream, token, escaped);
    stream_ungetc(stream, terminator);
}

// -- Numbers --------------------------------------------------------------------

// The shape of a number: [sign] digits [. digits] [E [sign] digits], with at least
// one integer or fraction digit, and the exponent only after such a digit.
// *fraction counts the fraction and exponent digits together.
static bool number_shape(const char* text, int* fraction) {
    const char* p = text;
    int integer_digits = 0;
    int fraction_digits = 0;
    if (*p == '+' || *p == '-') p++;
    while (is_digit(*p)) p++, integer_digits++;
    if (*p == '.') {
        p++;
        while (is_digit(*p)) p++, fraction_digits++;
    }
    if (integer_digits + fraction_digits == 0) return false;
    if (*p == 'E') {
        p++;
        if (*p == '+' || *p == '-') p++;
        while (is_digit(*p)) p++, fraction_digits++;
    }
    *fraction = fraction_digits;
    return *p == '\0';
}

bool looks_like_number(const char* text) {
    int fraction;
    return number_shape(text, &fraction);
}

bool parse_number(const char* text, Node** value) {
    int fraction;
    if (!number_shape(text, &fraction)) return false;
    if (*text == '+') text++;
    if (fraction > 0) {
        // strtod stops where a number cannot go on, so a bare trailing E or E- is ignored.
        *value = new_flonum(std::strtod(text, nullptr));
        return true;
    }
    // A trailing `.` would end the digits anyway. The sum wraps in 32 bits.
    bool negative = *text == '-';
    if (negative) text++;
    uint32_t sum = 0;
    for (; is_digit(*text); text++) sum = sum * 10u + static_cast<uint32_t>(*text - '0');
    if (negative) sum = 0u - sum;
    *value = new_fixnum(static_cast<int32_t>(sum));
    return true;
}

// A symbol or a number. The text "NIL" interns as NIL; a keyword holds itself.
[[gnu::noinline]] static Node* read_atom(Node* stream) {
    TokenText token;
    bool escaped;
    read_token_text(stream, &token, &escaped);
    Node* value;
    if (!escaped && parse_number(token.text, &value)) return value;
    return intern_symbol(token.text);
}

// Digits of base 2, 8 or 16, no sign; the first other character is pushed back.
static Node* read_radix_integer(Node* stream, int base) {
    uint32_t sum = 0;
    for (;;) {
        int c = next_char(stream);
        int u = to_upper(c);
        int digit = is_digit(u) ? u - '0' : (u >= 'A' && u <= 'F') ? u - 'A' + 10 : base;
        if (digit >= base) {
            stream_ungetc(stream, c);
            break;
        }
        sum = sum * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    }
    return new_fixnum(static_cast<int32_t>(sum));
}

// -- Items and expressions -------------------------------------------------------

int read_item(Node* stream, Node** value) {
    int c = next_char(stream);
    if (c < 0) return -1;
    Node* entry = readtable_entry(c);
    if (entry == KeyWhiteSpace) return 0;
    if (entry == KeyConstituent || entry == KeySescape || entry == KeyMescape) {
        stream_ungetc(stream, c);
        *value = read_atom(stream);
        return 1;
    }
    if (consp(entry)) {
        Node* result = call_read_macro(cdr(entry), stream, c);
        if (!consp(result)) return 0;
        *value = car(result);
        return 1;
    }
    signal_error("illegal character", new_fixnum(c));
}

bool read_expr(Node* stream, Node** value) { return read_expr(stream, value, nullptr); }

bool read_expr(Node* stream, Node** value, volatile int* start_line) {
    check_native_stack();
    // A read macro may replace the variable that held the stream.
    ProtectScope keep(&stream);
    Node* item = NIL;
    for (;;) {
        // White space and comments are items that give nothing: the expression
        // begins with the item that gives it.
        if (start_line) *start_line = stream_line(stream);
        int got = read_item(stream, &item);
        if (got > 0) {
            *value = item;
            return true;
        }
        if (got < 0) {
            *value = NIL;
            return false;
        }
    }
}

// (symbol x) for 'x, `x, ,x, ,@x and #'x.
static Node* read_wrapped_form(Node* stream, Node* symbol) {
    Node* x;
    if (!read_expr(stream, &x)) unexpected_eof(stream);
    return new_cons(symbol, new_cons(x, NIL));   // each new_cons keeps what it is given
}

// The elements up to the matching `)`, which is consumed; a `.` element makes
// the next expression the cdr of the last pair.
static Node* read_list(Node* stream) {
    Node* head = NIL;
    ProtectScope keep(&head);
    ListBuilder built(&head);
    for (;;) {
        if (peek_non_space(stream) == ')') break;
        Node* value = NIL;
        int got = read_item(stream, &value);
        if (got < 0) unexpected_eof(stream);
        if (got == 0) continue;
        if (value == SymDot) {
            if (built.empty()) signal_error("invalid dotted pair", UnboundMarker);
            Node* rest;
            if (!read_expr(stream, &rest)) unexpected_eof(stream);
            built.end_with(rest);
            if (peek_non_space(stream) != ')') signal_error("invalid dotted pair", UnboundMarker);
            break;
        }
        built.append(value);
    }
    next_char(stream);
    return head;
}

// The elements after `#(` up to `)`, gathered in a list and then copied into a
// new ARRAY. The symbol `.` is an ordinary element here.
static Node* read_vector(Node* stream) {
    Node* head = NIL;
    ProtectScope keep(&head);
    ListBuilder built(&head);
    int count = 0;
    for (;;) {
        int c = peek_non_space(stream);
        if (c == ')') break;
        if (c < 0) unexpected_eof(stream);
        Node* value = NIL;
        int got = read_item(stream, &value);
        if (got < 0) unexpected_eof(stream);
        if (got == 0) continue;
        built.append(value);
        count++;
    }
    next_char(stream);
    Node* vector = new_vector(count);
    int i = 0;
    for (Node* p = head; consp(p); p = cdr(p)) vector_set(vector, i++, car(p));
    return vector;
}

// `#\`: the backslash escapes the first character of the name, so a one-character
// name keeps its case; longer names are compared in upper case.
[[gnu::noinline]] static Node* read_character(Node* stream) {
    stream_ungetc(stream, '\\');
    TokenText token;
    bool escaped;
    read_token_text(stream, &token, &escaped);
    char* name = token.text;
    int length = token.length;
    if (length == 1) return new_char(static_cast<unsigned char>(name[0]));
    for (int i = 0; i < length; i++) name[i] = static_cast<char>(to_upper(static_cast<unsigned char>(name[i])));
    if (std::strcmp(name, "NEWLINE") == 0) return new_char(10);
    if (std::strcmp(name, "SPACE") == 0) return new_char(32);
    // The report prints the culprit, which may allocate (a string stream): keep it.
    Node* culprit = new_string(name);
    ProtectScope keep(&culprit);
    signal_error("unknown character name", culprit);
}

// `#|`: nested block comments; `|#|` closes without reopening. End of input ends
// the comment silently.
static void skip_block_comment(Node* stream) {
    constexpr int NONE = -2;
    int depth = 1;
    int previous = NONE;
    while (depth > 0) {
        int c = next_char(stream);
        if (c < 0) return;
        if (previous == '|' && c == '#') {
            depth--;
            previous = NONE;
        } else if (previous == '#' && c == '|') {
            depth++;
            previous = NONE;
        } else {
            previous = c;
        }
    }
}

// -- The read-macro built-ins ----------------------------------------------------
// Each is applied to (stream code) and returns NIL or a one-element list.

// Takes the two arguments every read macro has; returns the stream.
static Node* macro_args() {
    Node* stream = next_arg_stream();
    next_arg_fixnum();
    last_arg();
    return stream;
}

// `#:`: the token after it, as a new symbol entered in no Obarray.
[[gnu::noinline]] static Node* read_uninterned_symbol(Node* stream) {
    TokenText token;
    bool escaped;
    read_token_text(stream, &token, &escaped);
    return create_symbol(token.text);
}

Node* rmacro_dispatch() {
    Node* stream = macro_args();
    int c = next_char(stream);
    Node* value;
    switch (c) {
    case '\'':
        value = read_wrapped_form(stream, SymFunction);
        break;
    case '(':
        value = read_vector(stream);
        break;
    case ':':
        value = read_uninterned_symbol(stream);
        break;
    case 'b': case 'B':
        value = read_radix_integer(stream, 2);
        break;
    case 'o': case 'O':
        value = read_radix_integer(stream, 8);
        break;
    case 'x': case 'X':
        value = read_radix_integer(stream, 16);
        break;
    case '\\':
        value = read_character(stream);
        break;
    case '|':
        skip_block_comment(stream);
        return NIL;
    default:
        signal_error("illegal character after #", new_fixnum(c));
    }
    return new_cons(value, NIL);
}

Node* rmacro_quote() {
    Node* stream = macro_args();
    return new_cons(read_wrapped_form(stream, SymQuote), NIL);
}

// At most TOKEN_MAX characters, the longest string there can be: a literal of
// that length ends at its closing quote, a longer one after its TOKEN_MAX-th
// character, what follows (its closing quote included) being read as further
// input. The text is gathered in a buffer of this call: a collection
// may run *GC-HOOK*, and a poll a break loop, either of which may read.
Node* rmacro_string() {
    Node* stream = macro_args();
    TokenText literal;
    int n = 0;
    while (n < TOKEN_MAX) {
        int c = next_char(stream);
        if (c < 0) unexpected_eof(stream);
        if (c == '"') break;
        if (c == '\\') {
            c = next_char(stream);
            if (c < 0) unexpected_eof(stream);
            switch (c) {
            case 'n': c = 10; break;
            case 't': c = 9; break;
            case 'f': c = 12; break;
            case 'r': c = 13; break;
            default:
                if (c >= '0' && c <= '7') {
                    // Three characters, the last two taken as digits unchecked.
                    int d2 = next_char(stream);
                    if (d2 < 0) unexpected_eof(stream);
                    int d3 = next_char(stream);
                    if (d3 < 0) unexpected_eof(stream);
                    c = ((c - '0') * 64 + (d2 - '0') * 8 + (d3 - '0')) & 0xFF;
                }
                break;
            }
        }
        literal.text[n++] = static_cast<char>(c);
    }
    // A literal as long as the longest string still ends at its own quote, so
    // every string PRIN1 writes reads back; past that, what follows the kept
    // characters is further input.
    if (n == TOKEN_MAX) {
        int c = next_char(stream);
        if (c != '"') stream_ungetc(stream, c);
    }
    return new_cons(new_string_n(literal.text, n), NIL);
}

Node* rmacro_backquote() {
    Node* stream = macro_args();
    return new_cons(read_wrapped_form(stream, SymBackquote), NIL);
}

Node* rmacro_comma() {
    Node* stream = macro_args();
    int c = next_char(stream);
    if (c == '@') return new_cons(read_wrapped_form(stream, SymCommaAt), NIL);
    stream_ungetc(stream, c);
    return new_cons(read_wrapped_form(stream, SymComma), NIL);
}

Node* rmacro_list() {
    Node* stream = macro_args();
    return new_cons(read_list(stream), NIL);
}

Node* rmacro_close_paren() {
    macro_args();
    signal_error("misplaced right paren", UnboundMarker);
}

Node* rmacro_comment() {
    Node* stream = macro_args();
    int c;
    do c = next_char(stream);
    while (c >= 0 && c != '\n');
    return NIL;
}
