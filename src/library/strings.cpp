// strings.cpp: the string and character built-ins: the twelve comparisons
// through one string_compare, case conversion, trimming, STRCAT, SUBSEQ, STRING,
// CHAR, CHAR-INT and INT-CHAR.
//
// A string of n characters has a length field of n + 1 (the NUL counts); every
// index and bound here runs over the n characters. Characters are compared as
// unsigned bytes and only ASCII letters have a case. A char* into a string's
// text is valid as long as the string node lives, so a string whose text is read
// after an allocation is protected first.
#include <cstdint>
#include <cstring>

#include "errors/errors.h"
#include "library/args.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

namespace {

// The number of characters of a string, its terminating NUL not counted.
int string_chars(const Node* s) {
    int n = string_length(s) - 1;
    return n < 0 ? 0 : n;
}

const unsigned char* string_bytes(const Node* s) {
    const char* text = string_text(s);
    return reinterpret_cast<const unsigned char*>(text ? text : "");
}

// An index argument: the low 16 bits of the FIXNUM, read as a signed number.
int index_value(const Node* fixnum) { return static_cast<int16_t>(fixnum_value(fixnum)); }

bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
int to_lower(int c) { return is_upper(c) ? c - 'A' + 'a' : c; }
int to_upper(int c) { return is_lower(c) ? c - 'a' + 'A' : c; }

struct Bounds {
    int start;
    int end;
};

// The range of a string selected by a pair of keyword arguments; both bounds
// default to the whole string. A bound outside the string is reported with the
// FIXNUM given (the start first), then an end below the start.
Bounds get_string_bounds(Node* string, Node* start_key, Node* end_key) {
    int length = string_chars(string);
    Node* start_arg = NIL;
    Node* end_arg = NIL;
    bool has_start = find_fixnum_keyword_arg(start_key, &start_arg);
    bool has_end = find_fixnum_keyword_arg(end_key, &end_arg);
    Bounds b{has_start ? index_value(start_arg) : 0, has_end ? index_value(end_arg) : length};
    if (b.start < 0 || b.start > length) signal_error("string index out of bounds", start_arg);
    if (b.end < 0 || b.end > length) signal_error("string index out of bounds", end_arg);
    if (b.end < b.start) signal_error("starting index error", new_fixnum(b.start));
    return b;
}

// -- Comparisons -------------------------------------------------------------

enum CompareOp { CMP_LT, CMP_LE, CMP_EQ, CMP_NE, CMP_GE, CMP_GT };

// The ordering relations answer with the index into the first string where the
// answer was decided, equality with T; every false answer is NIL.
Node* string_compare(CompareOp op, bool ignore_case) {
    Node* string1 = next_arg_string();
    Node* string2 = next_arg_string();
    Bounds b1 = get_string_bounds(string1, KeyStart1, KeyEnd1);
    Bounds b2 = get_string_bounds(string2, KeyStart2, KeyEnd2);
    const unsigned char* s1 = string_bytes(string1);
    const unsigned char* s2 = string_bytes(string2);
    int i = b1.start;
    int j = b2.start;
    for (; i < b1.end && j < b2.end; i++, j++) {
        int c1 = s1[i];
        int c2 = s2[j];
        if (ignore_case) {
            c1 = to_lower(c1);
            c2 = to_lower(c2);
        }
        if (c1 == c2) continue;
        bool decided;
        switch (op) {
        case CMP_LT:
        case CMP_LE: decided = c1 < c2; break;
        case CMP_EQ: decided = false; break;
        case CMP_NE: decided = true; break;
        case CMP_GE:
        case CMP_GT: decided = c1 > c2; break;
        default: decided = false; break;
        }
        return decided ? new_fixnum(i) : NIL;
    }
    bool used1 = i >= b1.end;
    bool used2 = j >= b2.end;
    switch (op) {
    case CMP_LT: return used1 && !used2 ? new_fixnum(i) : NIL;
    case CMP_LE: return used1 ? new_fixnum(i) : NIL;
    case CMP_EQ: return used1 && used2 ? T : NIL;
    case CMP_NE: return used1 && used2 ? NIL : new_fixnum(i);
    case CMP_GE: return used2 ? new_fixnum(i) : NIL;
    case CMP_GT: return used2 && !used1 ? new_fixnum(i) : NIL;
    }
    return NIL;
}

// -- Case conversion ---------------------------------------------------------

// Converts the characters within the bounds, into the string itself or into a
// fresh copy; characters outside the bounds are copied unchanged.
Node* string_case_convert(bool upcase, bool in_place) {
    Node* string = next_arg_string();
    ProtectScope keep(&string);
    Bounds b = get_string_bounds(string, KeyStart, KeyEnd);
    int length = string_chars(string);
    Node* target = in_place ? string : new_string_buffer(length + 1);
    const unsigned char* from = string_bytes(string);
    char* to = string_text(target);
    for (int i = 0; i < length; i++) {
        int c = from[i];
        if (i >= b.start && i < b.end) c = upcase ? to_upper(c) : to_lower(c);
        to[i] = static_cast<char>(c);
    }
    to[length] = '\0';
    return target;
}

// -- Trimming ----------------------------------------------------------------

// Removes the characters found in the bag from the left end, the right end or
// both; the bag's characters are those before its first NUL.
Node* string_trim(bool left, bool right) {
    Node* bag = next_arg_string();
    Node* string = next_arg_string();
    last_arg();
    ProtectScope keep(&string);
    const char* bag_text = reinterpret_cast<const char*>(string_bytes(bag));
    size_t bag_size = std::strlen(bag_text);
    const unsigned char* text = string_bytes(string);
    auto in_bag = [&](unsigned char c) { return std::memchr(bag_text, c, bag_size) != nullptr; };
    int first = 0;
    int last = string_chars(string);
    if (left)
        while (first < last && in_bag(text[first])) first++;
    if (right)
        while (last > first && in_bag(text[last - 1])) last--;
    return new_string_n(reinterpret_cast<const char*>(text) + first, last - first);
}

}  // namespace

Node* subr_string_lt() { return string_compare(CMP_LT, false); }
Node* subr_string_le() { return string_compare(CMP_LE, false); }
Node* subr_string_eq() { return string_compare(CMP_EQ, false); }
Node* subr_string_ne() { return string_compare(CMP_NE, false); }
Node* subr_string_ge() { return string_compare(CMP_GE, false); }
Node* subr_string_gt() { return string_compare(CMP_GT, false); }
Node* subr_string_lessp() { return string_compare(CMP_LT, true); }
Node* subr_string_not_greaterp() { return string_compare(CMP_LE, true); }
Node* subr_string_equal() { return string_compare(CMP_EQ, true); }
Node* subr_string_not_equal() { return string_compare(CMP_NE, true); }
Node* subr_string_not_lessp() { return string_compare(CMP_GE, true); }
Node* subr_string_greaterp() { return string_compare(CMP_GT, true); }

Node* subr_string_upcase() { return string_case_convert(true, false); }
Node* subr_string_downcase() { return string_case_convert(false, false); }
Node* subr_nstring_upcase() { return string_case_convert(true, true); }
Node* subr_nstring_downcase() { return string_case_convert(false, true); }

Node* subr_string_trim() { return string_trim(true, true); }
Node* subr_string_trim_left() { return string_trim(true, false); }
Node* subr_string_trim_right() { return string_trim(false, true); }

// The arguments are all checked before the result is made, and the result is
// sized by their character counts; each text is copied up to its first NUL,
// which never exceeds its count, so the copy stays inside the new block. A total
// beyond the longest string is refused by the string constructor.
Node* subr_strcat() {
    Node* args = current_args;
    ProtectScope keep(&args);
    int64_t total = 0;
    while (more_args()) {
        poll_step();
        total += string_chars(next_arg_string());
    }
    int size = total + 1 > MAX_STRING_LENGTH ? MAX_STRING_LENGTH + 1 : static_cast<int>(total + 1);
    Node* result = new_string_buffer(size);
    char* out = string_text(result);
    for (Node* p = args; consp(p); p = cdr(p)) {
        Node* s = car(p);
        const char* text = reinterpret_cast<const char*>(string_bytes(s));
        size_t n = strnlen(text, static_cast<size_t>(string_chars(s)));
        std::memcpy(out, text, n);
        out += n;
    }
    *out = '\0';
    return result;
}

// Each index is checked against the string as it is fetched; an end below the
// start would make a string of negative length and is refused like the bounds
// of the keyword functions.
Node* subr_subseq() {
    Node* string = next_arg_string();
    ProtectScope keep(&string);
    int length = string_chars(string);
    Node* start_arg = next_arg_fixnum();
    int start = index_value(start_arg);
    if (start < 0 || start > length) signal_error("string index out of bounds", start_arg);
    int end = length;
    if (more_args()) {
        Node* end_arg = next_arg_fixnum();
        end = index_value(end_arg);
        if (end < 0 || end > length) signal_error("string index out of bounds", end_arg);
    }
    last_arg();
    if (end < start) signal_error("starting index error", new_fixnum(start));
    return new_string_n(reinterpret_cast<const char*>(string_bytes(string)) + start, end - start);
}

// A string stands for itself and a symbol for its own print-name string; a
// FIXNUM makes a one-character string of its low byte, and a low byte of 0 the
// empty string.
Node* subr_string() {
    Node* value = next_arg();
    last_arg();
    if (stringp(value)) return value;
    if (symbolp(value)) return symbol_pname(value);
    if (fixnump(value)) {
        char c = static_cast<char>(fixnum_value(value) & 0xFF);
        return new_string_n(&c, c == '\0' ? 0 : 1);
    }
    bad_arg_type(value);
}

Node* subr_char() {
    Node* string = next_arg_string();
    Node* index_arg = next_arg_fixnum();
    last_arg();
    int index = index_value(index_arg);
    if (index < 0 || index >= string_chars(string)) signal_error("index out of range", index_arg);
    return new_char(string_bytes(string)[index]);
}

Node* subr_char_int() {
    Node* character = next_arg_char();
    last_arg();
    return new_fixnum(char_code(character));
}

// The code is the low 16 bits of the FIXNUM as a signed number; the character
// constructor refuses codes outside 0..255.
Node* subr_int_char() {
    Node* code = next_arg_fixnum();
    last_arg();
    return new_char(static_cast<int16_t>(fixnum_value(code)));
}
