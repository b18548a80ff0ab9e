// stream_builtins.cpp: the stream and file built-ins: READ and the printing
// functions, FLATSIZE and FLATC, OPEN and CLOSE, single characters and bytes,
// READ-LINE, and the string streams.
//
// An optional stream argument given as NIL is the empty stream, not the
// default: only an absent one is replaced by *STANDARD-INPUT* or
// *STANDARD-OUTPUT*. Output to a string stream allocates a pair per character,
// so whatever a built-in returns after writing there is protected first.
#include <cstdint>
#include <cstring>

#include "errors/errors.h"
#include "library/args.h"
#include "memory/memory.h"
#include "platform/files.h"
#include "printer/printer.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

namespace {

Node* input_stream_arg() { return more_args() ? next_arg_stream() : standard_input(); }
Node* output_stream_arg() { return more_args() ? next_arg_stream() : standard_output(); }

// PRINT, PRIN1 and PRINC: the value, then the newline after it for PRINT.
Node* print_engine(bool escape, bool newline) {
    Node* value = next_arg();
    Node* stream = output_stream_arg();
    last_arg();
    ProtectScope keep(&value, &stream);
    print_expr(stream, value, escape);
    if (newline) stream_terpri(stream);
    return value;
}

// FLATSIZE and FLATC: the characters the value prints as, counted on NIL.
Node* flat_engine(bool escape) {
    Node* value = next_arg();
    last_arg();
    CharCounter = 0;
    print_expr(NIL, value, escape);
    return new_fixnum(CharCounter);
}

// READ-CHAR and READ-BYTE: the next code, or NIL at end of input.
int read_code() {
    Node* stream = input_stream_arg();
    last_arg();
    return stream_getc(stream);
}

bool is_space(int c) { return (c >= 9 && c <= 13) || c == ' '; }

// The characters of a string, its terminating NUL not counted.
int string_chars(const Node* s) {
    int n = string_length(s) - 1;
    return n < 0 || !string_text(s) ? 0 : n;
}

// READ-LINE fills token_buffer in chunks of this many characters.
constexpr int LINE_CHUNK = TOKEN_BUFFER_SIZE - 1;
// The longest line one READ-LINE returns: the longest string there can be.
constexpr int MAX_LINE = MAX_STRING_LENGTH - 1;

// A new STRING of the text of line (NIL: none) followed by count characters
// of chunk. The chunk is a copy of token_buffer, not the buffer itself: the
// allocation may collect, and *GC-HOOK* may read, which reuses token_buffer.
Node* join_line(Node* line, const char* chunk, int count) {
    ProtectScope keep(&line);
    int before = line ? string_chars(line) : 0;
    Node* joined = new_string_buffer(before + count + 1);
    char* text = string_text(joined);
    if (before) std::memcpy(text, string_text(line), before);
    std::memcpy(text + before, chunk, count);
    return joined;
}

}  // namespace

// READ [stream [eof-value [recursive-p]]]; recursive-p has no effect.
Node* subr_read() {
    Node* stream = more_args() ? next_arg_stream() : standard_input();
    Node* eof_value = more_args() ? next_arg() : NIL;
    if (more_args()) next_arg();
    last_arg();
    Node* value = NIL;
    ProtectScope keep(&stream, &eof_value, &value);
    if (!read_expr(stream, &value)) return eof_value;
    return value;
}

Node* subr_print() { return print_engine(true, true); }
Node* subr_prin1() { return print_engine(true, false); }
Node* subr_princ() { return print_engine(false, false); }

Node* subr_terpri() {
    Node* stream = output_stream_arg();
    last_arg();
    stream_terpri(stream);
    return NIL;
}

Node* subr_flatsize() { return flat_engine(true); }
Node* subr_flatc() { return flat_engine(false); }

// OPEN name &key :DIRECTION. The file is opened under exactly the name given;
// surplus arguments are not checked. The stream node is made before the file
// is opened, so a refused allocation cannot leave an open file without an owner.
Node* subr_open() {
    Node* name = next_arg_name();
    Node* direction = KeyInput;
    find_keyword_arg(KeyDirection, &direction);
    const char* mode;
    if (direction == KeyInput)
        mode = "r";
    else if (direction == KeyOutput)
        mode = "w";
    else
        signal_error("bad direction", direction);
    Node* stream = NIL;
    ProtectScope keep(&name, &stream);
    stream = new_file_stream(NO_FILE);
    // The open of a FIFO waits, and may open a break loop.
    const char* text = string_text(name);
    int file = file_open(text ? text : "", mode);
    if (file == 0) return NIL;
    set_stream_file(stream, file);
    return stream;
}

// A closed stream keeps no pushed-back character: nothing more is read from it.
// The stream is closed even when its last bytes cannot be written; that is then
// the error "file write error".
Node* subr_close() {
    Node* stream = next_arg_file_stream();
    last_arg();
    if (stream_file(stream) == NO_FILE) signal_error("file not open", UnboundMarker);
    bool written = file_close(stream_file(stream));
    set_stream_file(stream, NO_FILE);
    clear_stream_saved(stream);
    if (!written) file_write_error(stream);
    return NIL;
}

Node* subr_read_char() {
    int c = read_code();
    return c < 0 ? NIL : new_char(c);
}

Node* subr_read_byte() {
    int c = read_code();
    return c < 0 ? NIL : new_fixnum(c);
}

// PEEK-CHAR [skip-flag [stream]]: with a skip flag, white space before the
// character is consumed; the character itself stays in the stream.
Node* subr_peek_char() {
    Node* skip = more_args() ? next_arg() : NIL;
    Node* stream = input_stream_arg();
    last_arg();
    int c = stream_peekc(stream);
    if (skip != NIL) {
        while (is_space(c)) {
            stream_getc(stream);
            c = stream_peekc(stream);
        }
    }
    return c < 0 ? NIL : new_char(c);
}

Node* subr_write_char() {
    Node* ch = next_arg_char();
    Node* stream = output_stream_arg();
    last_arg();
    stream_putc(stream, char_code(ch));
    return ch;
}

// The code written is the low 16 bits of the value, read as a signed number:
// a file or the console takes its low byte, a string stream refuses any code
// outside 0 to 255.
Node* subr_write_byte() {
    Node* fixnum = next_arg_fixnum();
    Node* stream = output_stream_arg();
    last_arg();
    ProtectScope keep(&fixnum);
    stream_putc(stream, static_cast<int16_t>(fixnum_value(fixnum)));
    return fixnum;
}

// READ-LINE [stream]: the next line without its newline, NIL at end of input.
// Characters collect in token_buffer; each full buffer is appended to the line
// so far, so a line may be of any length up to the longest string. A longer
// line is handed out in pieces of that length: the rest comes with the next
// call, and nothing is lost.
Node* subr_read_line() {
    Node* stream = input_stream_arg();
    last_arg();
    Node* line = NIL;
    ProtectScope keep(&stream, &line);
    char chunk[LINE_CHUNK];
    int line_length = 0;   // characters in line, token_buffer not counted
    int count = 0;         // characters in token_buffer
    bool any = false;      // a character, or the newline, was consumed
    for (;;) {
        if (line_length + count == MAX_LINE) {
            // The piece is full. Its newline, when it comes next, ends it.
            if (stream_peekc(stream) == '\n') stream_getc(stream);
            break;
        }
        int c = stream_getc(stream);
        if (c < 0) break;
        any = true;
        if (c == '\n') break;
        if (count == LINE_CHUNK) {
            std::memcpy(chunk, token_buffer, count);
            line = join_line(line, chunk, count);
            line_length += count;
            count = 0;
        }
        token_buffer[count++] = static_cast<char>(c);
    }
    if (!any) return NIL;
    if (count == 0 && line != NIL) return line;
    std::memcpy(chunk, token_buffer, count);
    return join_line(line, chunk, count);
}

// MAKE-STRING-INPUT-STREAM string [start [end]]: a string stream holding the
// characters start to end-1 (none when start is not below end).
Node* subr_make_string_input_stream() {
    Node* string = next_arg_string();
    Node* start_arg = more_args() ? next_arg_fixnum() : NIL;
    Node* end_arg = more_args() ? next_arg_fixnum() : NIL;
    last_arg();
    int length = string_chars(string);
    int start = start_arg ? static_cast<int16_t>(fixnum_value(start_arg)) : 0;
    int end = end_arg ? static_cast<int16_t>(fixnum_value(end_arg)) : length;
    if (start < 0 || start > length) signal_error("string index out of bounds", start_arg);
    if (end < 0 || end > length) signal_error("string index out of bounds", end_arg);
    Node* stream = NIL;
    ProtectScope keep(&string, &stream);
    stream = new_unnamed_stream();
    for (int i = start; i < end; i++)
        stream_putc(stream, static_cast<unsigned char>(string_text(string)[i]));
    return stream;
}

Node* subr_make_string_output_stream() { return new_unnamed_stream(); }

// The stream is drained into a STRING of as many characters as it held when
// counted. The count stops at the longest string there can be, so a queue too
// long for one is refused ("insufficient string space") and left as it was.
Node* subr_get_output_stream_string() {
    Node* stream = next_arg_unnamed_stream();
    last_arg();
    int count = 0;
    for (Node* p = stream_head(stream); consp(p) && count < MAX_STRING_LENGTH; p = cdr(p)) count++;
    ProtectScope keep(&stream);
    Node* string = new_string_buffer(count + 1);
    char* text = string_text(string);
    for (int i = 0; i < count; i++) {
        int c = stream_getc(stream);
        if (c < 0) break;
        text[i] = static_cast<char>(c);
    }
    return string;
}

// The queue's own pairs become the result; the stream is left empty.
Node* subr_get_output_stream_list() {
    Node* stream = next_arg_unnamed_stream();
    last_arg();
    Node* list = stream_head(stream);
    set_stream_head(stream, NIL);
    set_stream_tail(stream, NIL);
    return list;
}
