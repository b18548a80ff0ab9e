// printer.cpp: print_expr and its pieces, one per kind of printed form. Every
// character goes out through stream_putc; nothing here allocates a node, but a
// string stream allocates one pair per character put, so print_expr keeps its
// stream and value protected then, and every node it visits stays reachable
// from them.
#include "printer/printer.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "memory/memory.h"
#include "platform/console.h"
#include "platform/stacks.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

// -- Putting characters ----------------------------------------------------

// Output to NIL or to a string stream never reaches the keyboard poll of the
// console, so the printer polls itself after this many characters: a list that
// is circular through its cdrs prints without end but stays interruptible.
constexpr int PUTS_PER_POLL = 4096;
static int PutsSincePoll = 0;

void restart_print_polls() { PutsSincePoll = 0; }

static void put(Node* stream, int c) {
    stream_putc(stream, c & 0xFF);
    if (++PutsSincePoll >= PUTS_PER_POLL) {
        PutsSincePoll = 0;
        console_poll();
    }
}

static void put_text(Node* stream, const char* text) {
    for (; *text; text++) put(stream, static_cast<unsigned char>(*text));
}

void stream_putstr(Node* stream, const char* text) {
    for (; *text; text++) stream_putc(stream, static_cast<unsigned char>(*text));
}

void stream_terpri(Node* stream) { stream_putc(stream, '\n'); }

// The text of a STRING up to its first NUL, never beyond its block (a string
// whose block was refused has none). terminated: a NUL follows the text inside
// the block, so it may be handed to routines that take C text.
struct StringChars {
    const char* chars;
    int length;
    bool terminated;
};

static StringChars string_chars(const Node* s) {
    if (!stringp(s) || !string_text(s)) return {"", 0, true};
    const char* p = string_text(s);
    int limit = string_length(s);
    int n = 0;
    while (n < limit && p[n] != '\0') n++;
    return {p, n, n < limit};
}

static StringChars symbol_chars(const Node* symbol) {
    if (!symbol) return {"NIL", 3, true};
    return string_chars(symbol_pname(symbol));
}

// -- Addresses ---------------------------------------------------------------

uint32_t node_address_value(const Node* node) {
    if (!node) return 0;
    uintptr_t p = reinterpret_cast<uintptr_t>(node);
    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        uintptr_t first = reinterpret_cast<uintptr_t>(seg->nodes);
        uintptr_t past = first + uintptr_t(seg->count) * sizeof(Node);
        if (p >= first && p < past) {
            uint32_t position = static_cast<uint32_t>((p - first) / sizeof(Node));
            return ((static_cast<uint32_t>(seg->number) & 0xFFFF) << 16) |
                   ((6 + 10 * position) & 0xFFFF);
        }
    }
    return 0;
}

static void put_address(Node* stream, const Node* node) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(node_address_value(node)));
    put_text(stream, hex);
    put(stream, '>');
}

// The leaves below are kept out of line: their buffers must not sit in the
// frame that print_value recurses through once per level of nesting.

[[gnu::noinline]] static void print_node_address(Node* stream, const char* type_name,
                                                 const Node* node) {
    put_text(stream, "#<");
    put_text(stream, type_name);
    put_text(stream, ": #");
    put_address(stream, node);
}

// A named closure shows its name's print name exactly as stored, however long.
[[gnu::noinline]] static void print_closure(Node* stream, Node* closure) {
    Node* name = vector_size(closure) > CLOSURE_NAME ? closure_slot(closure, CLOSURE_NAME) : NIL;
    if (symbolp(name)) {
        put_text(stream, "#<Closure-");
        StringChars text = symbol_chars(name);
        for (int i = 0; i < text.length; i++) put(stream, static_cast<unsigned char>(text.chars[i]));
        put_text(stream, ": #");
    } else {
        put_text(stream, "#<Closure: #");
    }
    put_address(stream, closure);
}

// -- Numbers -----------------------------------------------------------------

// A format from *INTEGER-FORMAT* or *FLOAT-FORMAT* is used only when it holds
// exactly one conversion of the right kind, with no * width and no width or
// precision beyond MAX_FORMAT_FIELD; "%%" may appear anywhere. The conversion is
// rebuilt on its own (without an l or L length, so the argument passed is what
// it reads) and formatted into a buffer large enough for any field it allows;
// the text around it is written directly.
constexpr int MAX_FORMAT_FIELD = 1000;
constexpr int FORMATTED_PIECE_SIZE = 2 * MAX_FORMAT_FIELD + 400;

struct NumberFormat {
    StringChars text;       // the whole format
    int start, end;         // the conversion occupies text.chars[start, end)
    char conversion[24];    // '%', flags, width, precision, an h length, the letter
};

static bool is_format_flag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A field of digits at chars[*j]; false when its value exceeds MAX_FORMAT_FIELD.
static bool format_field(const StringChars& t, int* j, int* value) {
    *value = 0;
    while (*j < t.length && is_digit(t.chars[*j])) {
        *value = *value * 10 + (t.chars[*j] - '0');
        if (*value > MAX_FORMAT_FIELD) return false;
        (*j)++;
    }
    return true;
}

// letters: the conversions allowed; lengths: the length modifiers allowed;
// an h is kept in the rebuilt conversion, l and L are dropped.
static bool parse_number_format(Node* format, const char* letters, const char* lengths,
                                NumberFormat* out) {
    if (!stringp(format)) return false;
    StringChars t = string_chars(format);
    bool found = false;
    for (int i = 0; i < t.length;) {
        if (t.chars[i] != '%') {
            i++;
            continue;
        }
        if (i + 1 < t.length && t.chars[i + 1] == '%') {
            i += 2;
            continue;
        }
        if (found) return false;   // a second conversion would read a missing argument
        found = true;
        int j = i + 1;
        char flags[6];
        int flag_count = 0;
        while (j < t.length && is_format_flag(t.chars[j])) {
            if (!std::memchr(flags, t.chars[j], flag_count)) flags[flag_count++] = t.chars[j];
            j++;
        }
        flags[flag_count] = '\0';
        int width = 0;
        bool has_width = j < t.length && is_digit(t.chars[j]);
        if (!format_field(t, &j, &width)) return false;
        int precision = 0;
        bool has_precision = j < t.length && t.chars[j] == '.';
        if (has_precision) {
            j++;
            if (!format_field(t, &j, &precision)) return false;
        }
        char length = '\0';
        if (j < t.length && std::strchr(lengths, t.chars[j])) length = t.chars[j++];
        if (j >= t.length || !std::strchr(letters, t.chars[j])) return false;
        char letter = t.chars[j];
        char width_text[8] = "";
        char precision_text[8] = "";
        if (has_width) std::snprintf(width_text, sizeof width_text, "%d", width);
        if (has_precision) std::snprintf(precision_text, sizeof precision_text, ".%d", precision);
        std::snprintf(out->conversion, sizeof out->conversion, "%%%s%s%s%s%c", flags, width_text,
                      precision_text, length == 'h' ? "h" : "", letter);
        out->start = i;
        out->end = j + 1;
        i = j + 1;
    }
    out->text = t;
    return found;
}

// Format text outside the conversion: "%%" stands for one percent sign.
static void put_format_text(Node* stream, const StringChars& t, int from, int to) {
    for (int i = from; i < to; i++) {
        if (t.chars[i] == '%' && i + 1 < to && t.chars[i + 1] == '%') i++;
        put(stream, static_cast<unsigned char>(t.chars[i]));
    }
}

static void put_formatted(Node* stream, const NumberFormat& f, const char* piece) {
    put_format_text(stream, f.text, 0, f.start);
    put_text(stream, piece);
    put_format_text(stream, f.text, f.end, f.text.length);
}

static Node* format_variable(Node* symbol) { return symbol ? symbol_value(symbol) : NIL; }

// The value is a 32-bit integer whatever the format says: signed for d and i,
// its unsigned reading for o, u, x and X, so "%lx" of -1 is ffffffff.
[[gnu::noinline]] static void print_fixnum(Node* stream, int32_t value) {
    char piece[FORMATTED_PIECE_SIZE];
    NumberFormat f;
    if (parse_number_format(format_variable(SymIntegerFormat), "diouxX", "lh", &f)) {
        char letter = f.conversion[std::strlen(f.conversion) - 1];
        int n = letter == 'd' || letter == 'i'
                    ? std::snprintf(piece, sizeof piece, f.conversion, value)
                    : std::snprintf(piece, sizeof piece, f.conversion, static_cast<unsigned>(value));
        if (n >= 0 && n < static_cast<int>(sizeof piece)) {
            put_formatted(stream, f, piece);
            return;
        }
    }
    std::snprintf(piece, sizeof piece, "%ld", static_cast<long>(value));
    put_text(stream, piece);
}

[[gnu::noinline]] static void print_flonum(Node* stream, double value) {
    char piece[FORMATTED_PIECE_SIZE];
    NumberFormat f;
    if (parse_number_format(format_variable(SymFloatFormat), "fFeEgGaA", "lL", &f)) {
        int n = std::snprintf(piece, sizeof piece, f.conversion, value);
        if (n >= 0 && n < static_cast<int>(sizeof piece)) {
            put_formatted(stream, f, piece);
            return;
        }
    }
    std::snprintf(piece, sizeof piece, "%g", value);
    put_text(stream, piece);
}

// -- Characters and strings --------------------------------------------------

// With escapes every code but newline and space is #\ and the character itself,
// NUL and the other control characters included.
[[gnu::noinline]] static void print_character(Node* stream, int code, bool escape) {
    if (escape) {
        if (code == '\n') {
            put_text(stream, "#\\Newline");
            return;
        }
        if (code == ' ') {
            put_text(stream, "#\\Space");
            return;
        }
        put_text(stream, "#\\");
    }
    put(stream, code);
}

[[gnu::noinline]] static void print_string_plain(Node* stream, const Node* string) {
    StringChars text = string_chars(string);
    for (int i = 0; i < text.length; i++) put(stream, static_cast<unsigned char>(text.chars[i]));
}

// Control characters and the backslash are escaped as the reader's string
// syntax reads them, and so is the double quote, so the text reads back unchanged.
[[gnu::noinline]] static void print_string_escaped(Node* stream, const Node* string) {
    StringChars text = string_chars(string);
    put(stream, '"');
    for (int i = 0; i < text.length; i++) {
        int c = static_cast<unsigned char>(text.chars[i]);
        if (c < 32 || c == '\\' || c == '"') {
            put(stream, '\\');
            switch (c) {
            case '\t': put(stream, 't'); break;
            case '\n': put(stream, 'n'); break;
            case '\f': put(stream, 'f'); break;
            case '\r': put(stream, 'r'); break;
            case '\\': put(stream, '\\'); break;
            case '"': put(stream, '"'); break;
            default: {
                char octal[8];
                std::snprintf(octal, sizeof octal, "%03o", c);
                put_text(stream, octal);
            }
            }
        } else {
            put(stream, c);
        }
    }
    put(stream, '"');
}

// -- Symbols -----------------------------------------------------------------

static bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
static bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
static bool needs_backslash(int c) { return c == '\\' || c == '|' || c == ':'; }

// Without escapes the name as stored. With escapes, a name the reader would not
// take back as the same symbol token goes between bars; otherwise it is written
// plain, with a backslash first when it would read as a number or starts with
// # or ., and lowered under *PRINT-CASE* :DOWNCASE.
[[gnu::noinline]] static void print_symbol_name(Node* stream, Node* symbol, bool escape) {
    StringChars name = symbol_chars(symbol);
    if (!escape) {
        for (int i = 0; i < name.length; i++) put(stream, static_cast<unsigned char>(name.chars[i]));
        return;
    }
    bool bars = false;
    for (int i = 0; i < name.length && !bars; i++) {
        int c = static_cast<unsigned char>(name.chars[i]);
        bars = is_lower(c) || readtable_entry(c) != KeyConstituent;
    }
    if (bars) {
        put(stream, '|');
        for (int i = 0; i < name.length; i++) {
            int c = static_cast<unsigned char>(name.chars[i]);
            if (needs_backslash(c)) put(stream, '\\');
            put(stream, c);
        }
        put(stream, '|');
        return;
    }
    if (name.length > 0 && (name.chars[0] == '#' || name.chars[0] == '.' ||
                            (name.terminated && looks_like_number(name.chars))))
        put(stream, '\\');
    bool downcase = SymPrintCase && symbol_value(SymPrintCase) == KeyDowncase;
    for (int i = 0; i < name.length; i++) {
        int c = static_cast<unsigned char>(name.chars[i]);
        if (needs_backslash(c)) put(stream, '\\');
        put(stream, downcase && is_upper(c) ? c - 'A' + 'a' : c);
    }
}

// -- Values ------------------------------------------------------------------

[[gnu::noinline]] static void print_atom(Node* stream, Node* value, bool escape) {
    if (!value) {
        print_symbol_name(stream, NIL, escape);
        return;
    }
    switch (value->type) {
    case SYMBOL: print_symbol_name(stream, value, escape); break;
    case FIXNUM: print_fixnum(stream, fixnum_value(value)); break;
    case FLONUM: print_flonum(stream, flonum_value(value)); break;
    case STRING:
        if (escape)
            print_string_escaped(stream, value);
        else
            print_string_plain(stream, value);
        break;
    case CHARACTER: print_character(stream, char_code(value) & 0xFF, escape); break;
    case CLOSURE: print_closure(stream, value); break;
    case SUBR: print_node_address(stream, "Subr", value); break;
    case FSUBR: print_node_address(stream, "FSubr", value); break;
    case FILE_STREAM: print_node_address(stream, "File-Stream", value); break;
    case UNNAMED_STREAM: print_node_address(stream, "Unnamed-Stream", value); break;
    case OBJECT: print_node_address(stream, "Object", value); break;
    case FREE: print_node_address(stream, "Free", value); break;
    default: print_node_address(stream, "Foo", value); break;
    }
}

// Recurses once per level of nesting through cars and vector elements, and
// walks cdrs in a loop. depth counts the lists and vectors around value; this
// frame holds only the arguments and the loop's node, so the limit fits the
// native stack with room to spare.
static void print_value(Node* stream, Node* value, bool escape, int depth) {
    check_native_stack();
    if (!consp(value) && !is_type(value, ARRAY)) {
        print_atom(stream, value, escape);
        return;
    }
    if (depth >= PRINT_DEPTH_LIMIT) {
        put_text(stream, "...");
        return;
    }
    if (value->type == ARRAY) {
        put(stream, '#');
        put(stream, '(');
        for (int i = 0; i < vector_size(value); i++) {
            if (i > 0) put(stream, ' ');
            print_value(stream, vector_ref(value, i), escape, depth + 1);
        }
        put(stream, ')');
        return;
    }
    put(stream, '(');
    for (Node* list = value;;) {
        print_value(stream, car(list), escape, depth + 1);
        Node* rest = cdr(list);
        if (!rest) break;
        if (rest->type != CONS) {
            put_text(stream, " . ");
            print_value(stream, rest, escape, depth + 1);
            break;
        }
        put(stream, ' ');
        list = rest;
    }
    put(stream, ')');
}

// Only a string stream allocates. The caller keeps stream and value alive;
// protecting them as well makes the printer safe on its own, and every node
// visited is reached from value.
static void print_protected(Node* stream, Node* value, bool escape) {
    ProtectScope keep(&stream, &value);
    print_value(stream, value, escape, 0);
}

// Other streams need no EvalStack entry, so an error culprit can still be
// printed when the error came from a full EvalStack.
void print_expr(Node* stream, Node* value, bool escape) {
    if (is_type(stream, UNNAMED_STREAM))
        print_protected(stream, value, escape);
    else
        print_value(stream, value, escape, 0);
}

// -- The standard streams ----------------------------------------------------------

static void print_line(Node* variable, Node* value) {
    if (!variable) return;
    Node* stream = symbol_value(variable);
    ProtectScope keep(&stream, &value);
    print_expr(stream, value, true);
    stream_terpri(stream);
}

void stdout_print(Node* value) { print_line(SymStandardOutput, value); }
void errout_print(Node* value) { print_line(SymErrorOutput, value); }
void debug_print(Node* value) { print_line(SymDebugIo, value); }
void trace_print(Node* value) { print_line(SymTraceOutput, value); }
