// The printer: the printed form of every kind of value, with and without
// escapes, the number formats, the depth limit, and strings and symbols that
// read back as what was printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "eval/closures.h"
#include "eval/context.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "printer/printer.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

class PrinterWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

// The characters queued in a string stream.
std::string stream_contents(Node* stream) {
    std::string text;
    for (Node* p = stream_head(stream); consp(p); p = cdr(p)) text += static_cast<char>(char_code(car(p)));
    return text;
}

std::string printed(Node* value, bool escape = true) {
    Node* stream = NIL;
    ProtectScope keep(&value, &stream);
    stream = new_unnamed_stream();
    print_expr(stream, value, escape);
    return stream_contents(stream);
}

Node* sym(const char* name) { return intern_symbol(name); }

// (a b ...) from the given values; the arguments are kept while the list is built.
Node* list_of(std::initializer_list<Node*> items) {
    Node* values = new_vector(static_cast<int>(items.size()));
    ProtectScope keep(&values);
    int i = 0;
    for (Node* item : items) vector_set(values, i++, item);
    Node* list = NIL;
    ProtectScope keep_list(&list);
    for (int j = vector_size(values) - 1; j >= 0; j--) list = new_cons(vector_ref(values, j), list);
    return list;
}

Node* string_of(const std::string& text) {
    return new_string_n(text.data(), static_cast<int>(text.size()));
}

std::string hex_address(const Node* n) {
    char text[16];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(node_address_value(n)));
    return text;
}

struct PrintCase {
    const char* what;
    std::function<Node*()> make;
    const char* with_escapes;
    const char* without_escapes;
};

void check_cases(std::initializer_list<PrintCase> cases) {
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.what);
        Node* value = c.make();
        ProtectScope keep(&value);
        EXPECT_EQ(printed(value, true), c.with_escapes);
        EXPECT_EQ(printed(value, false), c.without_escapes);
    }
}

TEST_F(PrinterWorld, ListsAndVectors) {
    check_cases({
        {"NIL", [] { return NIL; }, "NIL", "NIL"},
        {"dotted list", [] {
             Node* tail = new_cons(sym("B"), sym("C"));
             ProtectScope keep(&tail);
             return new_cons(sym("A"), tail);
         }, "(A B . C)", "(A B . C)"},
        {"a cdr that is a list", [] { return new_cons(sym("A"), list_of({sym("B")})); }, "(A B)", "(A B)"},
        {"quote is not abbreviated", [] { return list_of({SymQuote, sym("X")}); }, "(QUOTE X)", "(QUOTE X)"},
        {"NIL elements", [] { return list_of({NIL, NIL}); }, "(NIL NIL)", "(NIL NIL)"},
        {"vector", [] {
             Node* v = new_vector(3);
             for (int i = 0; i < 3; i++) vector_set(v, i, new_fixnum(i + 1));
             return v;
         }, "#(1 2 3)", "#(1 2 3)"},
        {"empty vector", [] { return new_vector(0); }, "#()", "#()"},
        {"escapes reach elements", [] {
             Node* v = new_vector(2);
             ProtectScope keep(&v);
             vector_set(v, 0, new_string("s"));
             vector_set(v, 1, new_char('c'));
             Node* tail = new_cons(v, string_of("t"));
             ProtectScope keep_tail(&tail);
             return new_cons(list_of({sym("abc")}), tail);
         }, "((|abc|) #(\"s\" #\\c) . \"t\")", "((abc) #(s c) . t)"},
    });
}

TEST_F(PrinterWorld, StringsAndCharacters) {
    check_cases({
        {"tab", [] { return string_of("a\tb"); }, "\"a\\tb\"", "a\tb"},
        {"code 1", [] { return string_of("\x01"); }, "\"\\001\"", "\x01"},
        {"named control codes", [] { return string_of("\n\f\r\x1f"); }, "\"\\n\\f\\r\\037\"",
         "\n\f\r\x1f"},
        {"quote and backslash", [] { return string_of("a\"b\\c"); }, "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"127 and high codes unchanged", [] { return string_of("\x7f\xe9"); }, "\"\x7f\xe9\"",
         "\x7f\xe9"},
        {"text stops at a NUL", [] { return string_of(std::string("ab\0cd", 5)); }, "\"ab\"", "ab"},
        {"empty string", [] { return string_of(""); }, "\"\"", ""},
        {"letter", [] { return new_char('a'); }, "#\\a", "a"},
        {"newline", [] { return new_char(10); }, "#\\Newline", "\n"},
        {"space", [] { return new_char(32); }, "#\\Space", " "},
        {"parenthesis", [] { return new_char('('); }, "#\\(", "("},
        {"high code", [] { return new_char(200); }, "#\\\xc8", "\xc8"},
    });
}

TEST_F(PrinterWorld, NulCharacterIsPut) {
    // The table compares C texts, so the NUL byte is checked here.
    Node* c = new_char(0);
    EXPECT_EQ(printed(c, true), std::string("#\\\0", 3));
    EXPECT_EQ(printed(c, false), std::string("\0", 1));
}

TEST_F(PrinterWorld, SymbolNames) {
    check_cases({
        {"lowercase name", [] { return sym("abc"); }, "|abc|", "abc"},
        {"number-like name", [] { return sym("12"); }, "\\12", "12"},
        {"float-like name", [] { return sym("-.5E3"); }, "\\-.5E3", "-.5E3"},
        {"dot", [] { return sym("."); }, "\\.", "."},
        {"leading dot", [] { return sym(".A"); }, "\\.A", ".A"},
        {"not a number", [] { return sym("1+"); }, "1+", "1+"},
        {"space inside", [] { return sym("A B"); }, "|A B|", "A B"},
        {"keyword", [] { return sym(":TEST"); }, "\\:TEST", ":TEST"},
        {"colon inside", [] { return sym("A:B"); }, "A\\:B", "A:B"},
        {"bar form escapes", [] { return sym("a|b\\c:d"); }, "|a\\|b\\\\c\\:d|", "a|b\\c:d"},
        {"macro character", [] { return sym("#FOO"); }, "|#FOO|", "#FOO"},
        {"empty name", [] { return new_symbol(""); }, "", ""},
    });
}

TEST_F(PrinterWorld, LeadingHashWhenConstituent) {
    // With # made a constituent the plain form is used, and it needs a backslash.
    Node* table = symbol_value(SymReadtable);
    Node* saved = vector_ref(table, '#');
    vector_set(table, '#', KeyConstituent);
    EXPECT_EQ(printed(sym("#FOO")), "\\#FOO");
    vector_set(table, '#', saved);
}

TEST_F(PrinterWorld, PrintCaseDowncase) {
    set_symbol_value(SymPrintCase, KeyDowncase);
    check_cases({
        {"plain name", [] { return sym("FOO"); }, "foo", "FOO"},
        {"NIL", [] { return NIL; }, "nil", "NIL"},
        {"keyword", [] { return sym(":TEST"); }, "\\:test", ":TEST"},
        {"bar form keeps case", [] { return sym("Ab"); }, "|Ab|", "Ab"},
        {"number-like", [] { return sym("1E5"); }, "\\1e5", "1E5"},
    });
    set_symbol_value(SymPrintCase, sym("SOMETHING"));
    EXPECT_EQ(printed(sym("FOO")), "FOO") << "only :DOWNCASE changes anything";
}

TEST_F(PrinterWorld, IntegerFormats) {
    struct Case {
        const char* format;   // nullptr: a non-string value
        int32_t value;
        std::string expected;
    };
    const Case cases[] = {
        {"%ld", -5, "-5"},
        {"%ld", 2147483647, "2147483647"},
        {"%lx", 255, "ff"},
        {"%lx", -1, "ffffffff"},
        {"%X", 255, "FF"},
        {"%o", -1, "37777777777"},
        {"%u", -1, "4294967295"},
        {"%5d", 42, "   42"},
        {"%-5d|", 42, "42   |"},
        {"%+.3i", 7, "+007"},
        {"%#x", 255, "0xff"},
        {"%hd", 65537, "1"},
        {"[%d%%]", 7, "[7%]"},
        {"%%%d", 7, "%7"},
        {"%1000d", 1, std::string(999, ' ') + "1"},
        // Formats that do not fit one 32-bit integer fall back to "%ld".
        {nullptr, 300, "300"},
        {"%d %d", 300, "300"},
        {"%s", 300, "300"},
        {"%n", 300, "300"},
        {"%*d", 300, "300"},
        {"%.*d", 300, "300"},
        {"%f", 300, "300"},
        {"%lld", 300, "300"},
        {"%1$d", 300, "300"},
        {"%1001d", 300, "300"},
        {"%.99999999999d", 300, "300"},
        {"%", 300, "300"},
        {"%5", 300, "300"},
        {"no conversion", 300, "300"},
        {"", 300, "300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(a fixnum)");
        set_symbol_value(SymIntegerFormat, c.format ? new_string(c.format) : new_fixnum(5));
        EXPECT_EQ(printed(new_fixnum(c.value)), c.expected);
    }
}

TEST_F(PrinterWorld, FloatFormats) {
    struct Case {
        const char* format;
        double value;
        std::string expected;
    };
    const Case cases[] = {
        {"%g", 1.0, "1"},
        {"%g", 0.5, "0.5"},
        {"%g", 1e10, "1e+10"},
        {"%g", -2.25, "-2.25"},
        {"%.2f", 1.5, "1.50"},
        {"%lf", 0.25, "0.250000"},
        {"%Lf", 0.25, "0.250000"},
        {"%E", 1500.0, "1.500000E+03"},
        {"x=%8.3G%%", 0.5, "x=     0.5%"},
        {"%a", 1.0, "0x1p+0"},
        // Anything else falls back to "%g".
        {nullptr, 1.5, "1.5"},
        {"%d", 1.5, "1.5"},
        {"%g %g", 1.5, "1.5"},
        {"%*g", 1.5, "1.5"},
        {"%hf", 1.5, "1.5"},
        {"%.1001f", 1.5, "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(a fixnum)");
        set_symbol_value(SymFloatFormat, c.format ? new_string(c.format) : new_fixnum(5));
        EXPECT_EQ(printed(new_flonum(c.value)), c.expected);
    }
}

TEST_F(PrinterWorld, WidestFloatFieldFits) {
    set_symbol_value(SymFloatFormat, new_string("%1000.1000f"));
    std::string text = printed(new_flonum(-1e308));
    EXPECT_EQ(text.size(), 1u + 309 + 1 + 1000);
    EXPECT_EQ(text.substr(0, 4), "-100");
}

TEST_F(PrinterWorld, AddressedForms) {
    Node* named = new_closure(sym("F"), SymLambda, NIL, NIL);
    Node* anonymous = NIL;
    Node* stream = NIL;
    Node* object = NIL;
    ProtectScope keep(&named, &anonymous, &stream, &object);
    anonymous = new_closure(NIL, SymLambda, NIL, NIL);
    stream = new_unnamed_stream();
    object = new_object(NIL, 0);
    Node* subr = symbol_function(sym("CAR"));
    Node* fsubr = symbol_function(sym("QUOTE"));
    Node* file = symbol_value(SymStandardOutput);
    struct Case {
        Node* value;
        std::string header;
    };
    const Case cases[] = {
        {named, "#<Closure-F: #"},       {anonymous, "#<Closure: #"},
        {subr, "#<Subr: #"},             {fsubr, "#<FSubr: #"},
        {file, "#<File-Stream: #"},      {stream, "#<Unnamed-Stream: #"},
        {object, "#<Object: #"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        ASSERT_NE(c.value, NIL);
        std::string expected = c.header + hex_address(c.value) + ">";
        EXPECT_EQ(printed(c.value, true), expected);
        EXPECT_EQ(printed(c.value, false), expected);
    }
}

TEST_F(PrinterWorld, ClosureNameIsWrittenAsStored) {
    std::string name(300, 'q');
    Node* closure = new_closure(NIL, SymLambda, NIL, NIL);
    ProtectScope keep(&closure);
    vector_set(closure, CLOSURE_NAME, sym(name.c_str()));
    EXPECT_EQ(printed(closure), "#<Closure-" + name + ": #" + hex_address(closure) + ">");
}

TEST_F(PrinterWorld, NodesOutsideTheHeap) {
    // A FREE node never reaches Lisp code, and no node has an unknown tag; the
    // printer still names both. Placeholders outside every Segment have address 0.
    Node free_node{};
    free_node.type = FREE;
    Node odd_node{};
    odd_node.type = 99;
    EXPECT_EQ(printed(&free_node), "#<Free: #0>");
    EXPECT_EQ(printed(&odd_node), "#<Foo: #0>");
}

TEST_F(PrinterWorld, NodeAddresses) {
    EXPECT_EQ(node_address_value(NIL), 0u);
    // The preset FIXNUMs are segment 1 and the CHARACTERs segment 2; a node's offset
    // counts a 6-byte Segment header and 10 bytes per node.
    EXPECT_EQ(node_address_value(new_fixnum(-128)), 0x00010006u);
    EXPECT_EQ(node_address_value(new_fixnum(0)), 0x00010000u + 6 + 10 * 128);
    EXPECT_EQ(node_address_value(new_char(255)), 0x00020000u + 6 + 10 * 255);
    Node* c = new_cons(NIL, NIL);
    EXPECT_GE(node_address_value(c) >> 16, 3u);
}

TEST_F(PrinterWorld, CountsEveryCharacterPut) {
    // FLATSIZE counts what PRIN1 writes, escapes included.
    Node* s = string_of("a\"b");
    CharCounter = 0;
    print_expr(NIL, s, true);
    EXPECT_EQ(CharCounter, 6);
    CharCounter = 0;
    print_expr(NIL, s, false);
    EXPECT_EQ(CharCounter, 3);
}

TEST_F(PrinterWorld, StreamPutstrAndTerpri) {
    Node* stream = new_unnamed_stream();
    ProtectScope keep(&stream);
    stream_putstr(stream, "ab\xff");
    stream_terpri(stream);
    EXPECT_EQ(stream_contents(stream), "ab\xff\n");
}

// One pair whose car is itself is nested without end through its cars.
TEST_F(PrinterWorld, DepthLimitStopsCarCycle) {
    Node* pair = new_cons(NIL, NIL);
    ProtectScope keep(&pair);
    set_car(pair, pair);
    std::string expected = std::string(PRINT_DEPTH_LIMIT, '(') + "..." + std::string(PRINT_DEPTH_LIMIT, ')');
    CharCounter = 0;
    print_expr(NIL, pair, true);
    EXPECT_EQ(CharCounter, static_cast<int16_t>(expected.size()));
    // A string stream grows by a pair per character: too slow when every
    // allocation collects.
    if (!GC_STRESS) {
        EXPECT_EQ(printed(pair), expected);
    }
    set_car(pair, NIL);
}

TEST_F(PrinterWorld, DepthLimitStopsVectorHoldingItself) {
    Node* v = new_vector(1);
    ProtectScope keep(&v);
    vector_set(v, 0, v);
    CharCounter = 0;
    print_expr(NIL, v, true);
    EXPECT_EQ(CharCounter, 3 * PRINT_DEPTH_LIMIT + 3);
    vector_set(v, 0, NIL);
}

// The innermost element is the symbol INNERMOST, so the count tells whether it
// was printed (2 x levels + 9) or replaced by "..." (2 x limit + 3).
TEST_F(PrinterWorld, DepthLimitOnDeepList) {
    Node* list = intern_symbol("INNERMOST");
    ProtectScope keep(&list);
    auto nest = [&](int levels) {
        for (int i = 0; i < levels; i++) list = new_cons(list, NIL);
    };
    auto size = [&] {
        CharCounter = 0;
        print_expr(NIL, list, true);
        return CharCounter;
    };
    nest(PRINT_DEPTH_LIMIT);
    EXPECT_EQ(size(), 2 * PRINT_DEPTH_LIMIT + 9) << "printed in full";
    nest(1);
    EXPECT_EQ(size(), 2 * PRINT_DEPTH_LIMIT + 3);
    // Far deeper than the native stack would hold at one frame per level; the
    // build that collects on every allocation skips this to stay quick.
    if (!GC_STRESS) {
        nest(200000);
        EXPECT_EQ(size(), 2 * PRINT_DEPTH_LIMIT + 3);
    }
}

// Output to NIL or to a string stream never passes the console's own poll, so
// the printer polls the keyboard itself: a pending interrupt (SIGINT from a pipe)
// ends the print at the top level. The list is long but finite, so a printer
// that never polls fails here instead of printing a circular list for ever.
TEST_F(PrinterWorld, LongOutputPollsTheKeyboard) {
    Node* list = NIL;
    Node* string_stream = NIL;
    ProtectScope keep(&list, &string_stream);
    for (int i = 0; i < 3000; i++) list = new_cons(intern_symbol("ABCDEFGHIJ"), list);
    string_stream = new_unnamed_stream();
    for (Node* stream : {NIL, string_stream}) {
        SCOPED_TRACE(stream ? "string stream" : "NIL");
        ContextFrame frame;
        begin_context(&frame, CTX_TOP_LEVEL, T);
        volatile bool finished = false;
        if (_setjmp(frame.resume) == 0) {
            InterruptRequested = 1;
            print_expr(stream, list, true);
            finished = true;
        }
        end_context(&frame);
        EXPECT_FALSE(finished);
        EXPECT_EQ(InterruptRequested, 0);
        InterruptRequested = 0;
    }
}

// A value printed with escapes and read back from the same string stream.
Node* reread(Node* value) {
    Node* stream = new_unnamed_stream();
    Node* result = NIL;
    ProtectScope keep(&value, &stream, &result);
    print_expr(stream, value, true);
    EXPECT_TRUE(read_expr(stream, &result));
    EXPECT_EQ(stream_getc(stream), -1) << "the whole printed form was read";
    return result;
}

TEST_F(PrinterWorld, StringsReadBackEqual) {
    // Every code but NUL, in pieces the reader's 100-character literals hold.
    for (int first = 1; first < 256; first += 50) {
        std::string text;
        for (int c = first; c < first + 50 && c < 256; c++) text += static_cast<char>(c);
        text += "7\"";   // a digit after an octal escape, and a closing quote inside
        SCOPED_TRACE(first);
        Node* s = string_of(text);
        ProtectScope keep(&s);
        Node* back = reread(s);
        ASSERT_TRUE(stringp(back));
        EXPECT_EQ(std::string(string_text(back)), text);
    }
}

TEST_F(PrinterWorld, SymbolsReadBackAsThemselves) {
    for (const char* name : {"abc", "12", "-1.5E3", ".", ".5", "A B", ":TEST", "A:B", "a|b\\c:d",
                             "#FOO", "Mixed", "(", "1+", "+", "X\tY", "\xe9t\xe9"}) {
        SCOPED_TRACE(name);
        Node* s = sym(name);
        EXPECT_EQ(reread(s), s);
    }
    set_symbol_value(SymPrintCase, KeyDowncase);
    EXPECT_EQ(reread(sym("FOO-BAR")), sym("FOO-BAR"));
    EXPECT_EQ(reread(sym(":KEY")), sym(":KEY"));
}

}  // namespace
