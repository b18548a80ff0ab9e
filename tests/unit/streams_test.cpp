// The four character operations on string streams, file streams, NIL and
// values that are not streams; the character counter; printing through the
// standard stream variables; and the byte files underneath.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "eval/context.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "printer/printer.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

// Sets up the system anew before each test and provides an empty temporary file, which tests reach
// by path_ either through plain stdio or through the file functions under test. Using stdio on one
// side keeps a fault in those functions from cancelling itself out.
class StreamWorld : public ::testing::Test {
protected:
    void SetUp() override {
        init_system();
        char name[] = "/tmp/klyve-streams-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // Only the name is needed; each test opens the file again by its path.
        close(fd);
        path_ = name;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    void write_file(const std::string& bytes) {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        // Written by size and not as a C string, so NUL bytes inside reach the file.
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string read_file() {
        std::string bytes;
        std::FILE* f = std::fopen(path_.c_str(), "rb");
        // c is an int so that a byte of 255 stays distinct from EOF.
        for (int c; (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
        std::fclose(f);
        return bytes;
    }

    std::string path_;
};

// Everything left in a stream, as text; "<end>" for the end of input.
std::string drain(Node* stream) {
    std::string text;
    ProtectScope keep(&stream);
    // The bound turns a stream that never ends into a failed comparison: the text then comes back
    // without "<end>" instead of the test hanging.
    for (int guard = 0; guard < 100000; guard++) {
        int c = stream_getc(stream);
        if (c < 0) return text + "<end>";
        text += static_cast<char>(c);
    }
    return text;
}

void put_text(Node* stream, const char* text) {
    // Through unsigned char, so bytes above 127 are passed as 128 to 255 and not as negative
    // numbers, which would look like the end of input.
    for (; *text; text++) stream_putc(stream, static_cast<unsigned char>(*text));
}

TEST_F(StreamWorld, StringStreamIsAFirstInFirstOutQueue) {
    Node* s = new_unnamed_stream();
    ProtectScope keep(&s);
    put_text(s, "abc");
    EXPECT_EQ(drain(s), "abc<end>");
    // Both ends must be cleared together. A tail still pointing at the last cell read would let
    // the next output be linked where no reader finds it.
    EXPECT_EQ(stream_head(s), NIL);
    EXPECT_EQ(stream_tail(s), NIL);

    // Emptied by reading, it takes output again at its new tail.
    put_text(s, "de");
    // Leaves "e" in the queue, so "f" is appended to a queue partly read and "ef" must follow.
    EXPECT_EQ(stream_getc(s), 'd');
    put_text(s, "f");
    EXPECT_EQ(drain(s), "ef<end>");
    put_text(s, "g");
    EXPECT_EQ(drain(s), "g<end>");
}

TEST_F(StreamWorld, StringStreamTakesAnyNumberOfPushBacks) {
    Node* s = new_unnamed_stream();
    ProtectScope keep(&s);
    put_text(s, "abc");
    stream_ungetc(s, 'x');
    EXPECT_EQ(drain(s), "xabc<end>");

    // Pushed back into an empty queue, then written after: the tail is right.
    stream_ungetc(s, 'b');
    // Push-backs come out last in, first out: 'b' and then 'a' read as "ab", and the "c" written
    // afterwards follows them.
    stream_ungetc(s, 'a');
    stream_ungetc(s, -1);   // ignored
    put_text(s, "c");
    EXPECT_EQ(stream_peekc(s), 'a');
    EXPECT_EQ(stream_peekc(s), 'a');
    EXPECT_EQ(drain(s), "abc<end>");
    EXPECT_EQ(stream_peekc(s), -1);
}

// The queue is built by hand with the number 5 where a character belongs. Taking and peeking must
// both raise an error and not return the number as a character.
TEST_F(StreamWorld, StringStreamWithForeignContentsIsABadStream) {
    Node* s = new_unnamed_stream();
    ProtectScope keep(&s);
    Node* cell = new_cons(new_fixnum(5), NIL);
    set_stream_head(s, cell);
    set_stream_tail(s, cell);
    for (int (*op)(Node*) : {stream_getc, stream_peekc}) {
        ContextFrame trap;
        begin_context(&trap, CTX_ERROR, NIL);   // an error trap that prints nothing
        // Volatile keeps the variable's value dependable across the jump back into this function.
        volatile bool trapped = false;
        // The first return is 0 and runs the operation; an error jumps back here with a nonzero
        // value and takes the other branch. The context is ended on both ways out.
        if (_setjmp(trap.resume) == 0)
            op(s);
        else
            trapped = true;
        end_context(&trap);
        EXPECT_TRUE(trapped);
    }
}

TEST_F(StreamWorld, FileStreamPeekAndPushBack) {
    // The length is given because a std::string made from the bare literal would stop at the NUL
    // and lose the "c".
    write_file(std::string("ab\0c", 4));
    int handle = file_open(path_.c_str(), "r");
    ASSERT_NE(handle, 0);
    Node* s = new_file_stream(handle);
    ProtectScope keep(&s);

    EXPECT_EQ(stream_peekc(s), 'a');
    EXPECT_EQ(stream_peekc(s), 'a');
    EXPECT_EQ(stream_getc(s), 'a');
    // A NUL read, pushed back and peeked is kept, not taken for "nothing saved".
    EXPECT_EQ(stream_getc(s), 'b');
    EXPECT_EQ(stream_getc(s), 0);
    stream_ungetc(s, 0);
    EXPECT_EQ(stream_peekc(s), 0);
    EXPECT_EQ(stream_getc(s), 0);
    // A second push-back replaces the first.
    stream_ungetc(s, 'x');
    // The file stream has room for one character, unlike the string stream: 'x' is lost, and "yc"
    // is 'y' followed by the one byte still unread.
    stream_ungetc(s, 'y');
    EXPECT_EQ(drain(s), "yc<end>");
    // At the end, -1 pushed back is read back, and the file stays at its end.
    stream_ungetc(s, -1);
    EXPECT_EQ(stream_getc(s), -1);
    EXPECT_EQ(stream_getc(s), -1);
    EXPECT_EQ(stream_peekc(s), -1);
    EXPECT_EQ(stream_getc(s), -1);
    file_close(handle);
}

TEST_F(StreamWorld, FileBytesPassUntranslated) {
    int handle = file_open(path_.c_str(), "w");
    ASSERT_NE(handle, 0);
    Node* s = new_file_stream(handle);
    ProtectScope keep(&s);
    // Runs through all byte values, with line feed, carriage return and NUL among them, which a
    // text translation could change or drop.
    for (int c = 0; c < 256; c++) stream_putc(s, c);
    stream_putc(s, '\n');
    // Closed before the file is read back, so that no output is still waiting in a buffer.
    file_close(handle);
    std::string expected;
    for (int c = 0; c < 256; c++) expected += static_cast<char>(c);
    expected += '\n';
    EXPECT_EQ(read_file(), expected);

    handle = file_open(path_.c_str(), "r");
    ASSERT_NE(handle, 0);
    // Byte 255 must come back as 255, apart from the -1 that marks the end. ASSERT stops at the
    // first mismatch, since the bytes after it would be out of step too.
    for (int c = 0; c < 256; c++) ASSERT_EQ(file_getc(handle), c);
    EXPECT_EQ(file_getc(handle), '\n');
    EXPECT_EQ(file_getc(handle), -1);
    file_close(handle);
}

TEST_F(StreamWorld, NilAndNonStreamsReadEmptyAndSwallowOutput) {
    Node* closed = NIL;
    Node* number = NIL;
    // Both variables are handed over before either node is made, so the first is already covered
    // while the second is allocated.
    ProtectScope keep(&closed, &number);
    closed = new_file_stream(NO_FILE);
    number = new_fixnum(1000);
    for (Node* s : {NIL, closed, number, T}) {
        CharCounter = 0;
        put_text(s, "xyz");
        EXPECT_EQ(CharCounter, 3);   // the counter moves whatever the stream
        stream_ungetc(s, 'q');
        // Only the file stream without a file has a place to save a character, so it gives 'q'
        // back once; NIL, the number and T drop it and read as ended.
        EXPECT_EQ(stream_peekc(s), s == closed ? 'q' : -1);
        EXPECT_EQ(stream_getc(s), s == closed ? 'q' : -1);
        EXPECT_EQ(stream_getc(s), -1);
    }
}

// The counter is a signed 16-bit value: 32767 plus one becomes -32768, and -1 plus one is 0
// without anything special happening.
TEST_F(StreamWorld, CharacterCounterWrapsAt16Bits) {
    CharCounter = 32767;
    stream_putc(NIL, 'a');
    EXPECT_EQ(CharCounter, -32768);
    CharCounter = -1;
    stream_putc(NIL, 'a');
    EXPECT_EQ(CharCounter, 0);
}

TEST_F(StreamWorld, PrintHelpersFollowTheirVariables) {
    Node* out = new_unnamed_stream();
    Node* value = NIL;
    ProtectScope keep(&out, &value);
    // The list is built from its end, each step stored in the protected variable before the next
    // allocation.
    value = new_string("b");
    value = new_cons(value, NIL);
    value = new_cons(intern_symbol("A"), value);   // the symbol is interned: safe
    struct Helper {
        Node* variable;
        void (*print)(Node*);
        void (*putstr)(const char*);
    };
    // Each pass points one variable at the same string stream. The print helper ends its line with
    // a newline; the putstr helper adds nothing, so "> " and the list share a line.
    for (const Helper& h : {Helper{SymStandardOutput, stdout_print, stdout_putstr},
                            Helper{SymErrorOutput, errout_print, errout_putstr},
                            Helper{SymDebugIo, debug_print, debug_putstr},
                            Helper{SymTraceOutput, trace_print, trace_putstr}}) {
        SCOPED_TRACE(symbol_name(h.variable));
        Node* old = symbol_value(h.variable);
        set_symbol_value(h.variable, out);
        h.putstr("> ");
        h.print(value);
        EXPECT_EQ(drain(out), "> (A \"b\")\n<end>");
        // A variable holding something else swallows the output.
        set_symbol_value(h.variable, new_fixnum(7));
        // Output that still reached the string stream would turn up in the next pass's drain and
        // fail it there.
        h.putstr("lost");
        h.print(value);
        set_symbol_value(h.variable, old);
    }
    set_symbol_value(SymStandardInput, out);
    EXPECT_EQ(standard_input(), out);
    EXPECT_EQ(standard_output(), symbol_value(SymStandardOutput));
}

TEST_F(StreamWorld, DiscardingTheConsoleLineDropsItsPushBack) {
    // The push-back is kept in the stream node, apart from the console's line, so a flush has to
    // clear both; otherwise 'x' would be read ahead of the next line typed.
    Node* in = symbol_value(SymStandardInput);
    ASSERT_TRUE(is_type(in, FILE_STREAM));
    stream_ungetc(in, 'x');
    ASSERT_TRUE(stream_has_saved(in));
    console_flush();
    EXPECT_FALSE(stream_has_saved(in));
    // A file stream's push-back is not console input.
    write_file("a");
    int handle = file_open(path_.c_str(), "r");
    Node* s = new_file_stream(handle);
    ProtectScope keep(&s);
    stream_ungetc(s, 'y');
    console_flush();
    // The file holds only "a", so a 'y' here can come from nowhere but the push-back kept through
    // the flush.
    EXPECT_EQ(stream_getc(s), 'y');
    file_close(handle);
}

// -- Byte files -------------------------------------------------------------------------

TEST_F(StreamWorld, FileOpenFailuresGiveNoHandle) {
    struct Case {
        const char* name;
        const char* mode;
    };
    // Fails for different reasons: a missing folder, an empty name, modes other than "r" and "w"
    // on a file that does exist, and a folder opened for writing.
    for (const Case& c : {Case{"/nonexistent/dir/file", "r"}, Case{"/nonexistent/dir/file", "w"},
                          Case{"", "r"}, Case{"", "w"}, Case{path_.c_str(), "a"},
                          Case{path_.c_str(), "r+"}, Case{"/tmp", "w"}}) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mode);
        EXPECT_EQ(file_open(c.name, c.mode), 0);
    }
}

// A closed handle is free for the next open, so third must equal first. Until then reads on it
// give -1 and writes go nowhere, and the second handle on the same file still reads its 'z'.
TEST_F(StreamWorld, HandlesAreAboveTheConsoleAndReused) {
    write_file("z");
    int first = file_open(path_.c_str(), "r");
    int second = file_open(path_.c_str(), "r");
    EXPECT_GT(first, CONSOLE_ERROR);
    EXPECT_GT(second, CONSOLE_ERROR);
    EXPECT_NE(first, second);
    file_close(first);
    file_close(first);   // twice: nothing
    EXPECT_EQ(file_getc(first), -1);
    file_putc('q', first);
    EXPECT_EQ(file_getc(second), 'z');
    int third = file_open(path_.c_str(), "r");
    EXPECT_EQ(third, first);
    file_close(second);
    file_close(third);
    // Console handles and 0 are never files.
    for (int h : {0, CONSOLE_INPUT, CONSOLE_OUTPUT, CONSOLE_ERROR, -5, 100000}) {
        file_close(h);
        EXPECT_EQ(file_getc(h), -1);
        file_putc('q', h);
    }
}

TEST_F(StreamWorld, RunningOutOfHandlesFailsCleanly) {
    write_file("z");
    int handles[1000];
    int opened = 0;
    while (opened < 1000 && (handles[opened] = file_open(path_.c_str(), "r")) != 0) opened++;
    // Staying below 1000 shows that the loop ended on a refused open and not because the array was
    // full.
    EXPECT_LT(opened, 1000);
    EXPECT_GT(opened, 0);
    for (int i = 0; i < opened; i++) file_close(handles[i]);
    // Closing the handles must make room again, so a refusal is not lasting.
    int again = file_open(path_.c_str(), "r");
    EXPECT_NE(again, 0);
    file_close(again);
}

}  // namespace

// Only a dot in the last part of the path counts, with both slashes as separators: the dot in
// "dir.x/file" belongs to the folder. What follows the dot must also look like an extension: "b_c"
// passes, "b-c" does not.
TEST(FileNames, NeedsExtension) {
    struct Case { const char* name; bool needs; };
    for (const Case& c : {Case{"init.lsp", false}, Case{"a.b_c", false}, Case{"init", true},
                          Case{"a.b-c", true}, Case{"lib.d\\init", true}, Case{"dir.x/file", true},
                          Case{"", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needs_extension(c.name), c.needs);
    }
}
