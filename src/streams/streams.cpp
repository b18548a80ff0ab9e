// streams.cpp: the four character operations on stream nodes, the character
// counter, and printing to the streams held by the standard variables.
//
// A value that is not a stream, and a FILE_STREAM whose file has been closed,
// can still reach these operations (a program may set *STANDARD-OUTPUT* to a
// number): reading them gives end of input and output to them is discarded.
#include "streams/streams.h"

#include "errors/errors.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

int16_t CharCounter = 0;

[[noreturn]] static void bad_stream() { signal_error("bad stream", UnboundMarker); }

// The code of the CHARACTER at the head of a string stream's queue, or -1.
static int queue_front(Node* stream) {
    Node* head = stream_head(stream);
    if (head == NIL) return -1;
    if (!consp(head) || !is_type(car(head), CHARACTER)) bad_stream();
    return char_code(car(head));
}

int stream_getc(Node* stream) {
    if (stream == NIL) return -1;
    if (stream->type == UNNAMED_STREAM) {
        int code = queue_front(stream);
        if (code < 0) return -1;
        Node* rest = cdr(stream_head(stream));
        set_stream_head(stream, rest);
        if (rest == NIL) set_stream_tail(stream, NIL);
        return code;
    }
    if (stream->type != FILE_STREAM) return -1;
    if (stream_has_saved(stream)) {
        int code = stream_saved_char(stream);
        clear_stream_saved(stream);
        return code;
    }
    int file = stream_file(stream);
    if (file == CONSOLE_INPUT || file == CONSOLE_ERROR) return console_getc();
    if (file == NO_FILE) return -1;
    return file_getc(file);
}

// A FILE_STREAM keeps one pushed-back code, NUL and -1 included; a second
// push-back replaces the first. A string stream takes any number.
void stream_ungetc(Node* stream, int code) {
    if (stream == NIL) return;
    if (stream->type == UNNAMED_STREAM) {
        if (code < 0) return;
        ProtectScope keep(&stream);
        Node* head = stream_head(stream);
        Node* cell = new_cons(new_char(code), head);   // new_cons keeps head
        set_stream_head(stream, cell);
        if (head == NIL) set_stream_tail(stream, cell);
        return;
    }
    if (stream->type == FILE_STREAM) set_stream_saved(stream, code);
}

int stream_line(Node* stream) {
    if (!is_type(stream, FILE_STREAM)) return 0;
    int line = file_line(stream_file(stream));
    // A newline pushed back into the stream has been taken from the file.
    if (line > 1 && stream_has_saved(stream) && stream_saved_char(stream) == '\n') line--;
    return line;
}

int stream_peekc(Node* stream) {
    if (stream == NIL) return -1;
    if (stream->type == UNNAMED_STREAM) return queue_front(stream);
    if (stream->type != FILE_STREAM) return -1;
    int code = stream_getc(stream);
    set_stream_saved(stream, code);
    return code;
}

void stream_putc(Node* stream, int code) {
    CharCounter = static_cast<int16_t>(static_cast<uint16_t>(CharCounter) + 1);
    if (stream == NIL) return;
    if (stream->type == UNNAMED_STREAM) {
        ProtectScope keep(&stream);
        Node* cell = new_cons(new_char(code), NIL);
        Node* tail = stream_tail(stream);
        if (stream_head(stream) == NIL || tail == NIL) {
            set_stream_head(stream, cell);
        } else {
            if (!consp(tail)) bad_stream();
            note_cons_change(tail);
            set_cdr(tail, cell);
        }
        set_stream_tail(stream, cell);
        return;
    }
    if (stream->type != FILE_STREAM) return;
    int file = stream_file(stream);
    if (file == CONSOLE_OUTPUT || file == CONSOLE_ERROR)
        console_putc(code);
    else if (file != NO_FILE && !file_putc(code, file))
        file_write_error(stream);
}

void file_write_error(Node* stream) { signal_error("file write error", stream); }

// -- The standard streams -----------------------------------------------------------

static void discard_pushback(Node* variable) {
    if (!variable) return;
    Node* stream = symbol_value(variable);
    if (!is_type(stream, FILE_STREAM)) return;
    int file = stream_file(stream);
    if (file == CONSOLE_INPUT || file == CONSOLE_ERROR) clear_stream_saved(stream);
}

void discard_console_pushback() {
    discard_pushback(SymStandardInput);
    discard_pushback(SymDebugIo);
}

bool reads_edited_console(Node* stream) {
    if (!is_type(stream, FILE_STREAM)) return false;
    int file = stream_file(stream);
    return (file == CONSOLE_INPUT || file == CONSOLE_ERROR) && RawConsole.line_editing;
}

// Before the world is built there are no stream variables: text then goes
// straight to the console.
static void put_text(Node* variable, const char* text) {
    if (!variable) {
        for (; *text; text++) console_putc(static_cast<unsigned char>(*text));
        return;
    }
    Node* stream = symbol_value(variable);
    ProtectScope keep(&stream);
    for (; *text; text++) stream_putc(stream, static_cast<unsigned char>(*text));
}

void stdout_putstr(const char* text) { put_text(SymStandardOutput, text); }
void errout_putstr(const char* text) { put_text(SymErrorOutput, text); }
void debug_putstr(const char* text) { put_text(SymDebugIo, text); }
void trace_putstr(const char* text) { put_text(SymTraceOutput, text); }

Node* standard_input() { return SymStandardInput ? symbol_value(SymStandardInput) : NIL; }
Node* standard_output() { return SymStandardOutput ? symbol_value(SymStandardOutput) : NIL; }

Node* new_text_stream(const char* text) {
    Node* stream = new_unnamed_stream();
    ProtectScope keep(&stream);
    for (const char* p = text; *p; p++) stream_putc(stream, static_cast<unsigned char>(*p));
    return stream;
}
