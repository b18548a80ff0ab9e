// The reader: token shapes, escapes and case, strings, the # dispatch, lists and
// dotted pairs, vectors, the Readtable and its macro protocol, and the errors
// with their culprits (captured from the report an error trap prints).
#include <gtest/gtest.h>

#include <string>

#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "platform/files.h"
#include "printer/printer.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

// Test state lives in the values of interned symbols, so collections keep it.
Node* InputHolder;     // the string stream being read
// Every successful trapped_read() conses its result onto this list, so nodes read earlier in a
// test stay reachable while later reads allocate.
Node* ValueHolder;     // the values read so far, newest first
// The same stream is installed as the value of SymErrorOutput, so whatever an error trap reports
// can be drained from here and compared as text.
Node* ErrorsHolder;    // the string stream that receives error reports

// Each test calls init_system() first and only then looks up its holder symbols, since they have
// to belong to the world that call sets up. Tests feed text through set_input() or
// set_file_input() and collect values or error reports through trapped_read().
class ReaderWorld : public ::testing::Test {
protected:
    void SetUp() override {
        init_system();
        InputHolder = intern_symbol("READER-TEST-INPUT");
        ValueHolder = intern_symbol("READER-TEST-VALUES");
        ErrorsHolder = intern_symbol("READER-TEST-ERRORS");
        set_symbol_value(ValueHolder, NIL);
        set_symbol_value(ErrorsHolder, new_unnamed_stream());
        // Sends the reports of the error traps into the test's own stream; without this
        // trapped_read() would find nothing to return after a failure.
        set_symbol_value(SymErrorOutput, symbol_value(ErrorsHolder));
    }
};

// A fresh string stream holding the bytes of text.
void set_input(const std::string& text) {
    // The new stream is made the symbol's value before the first character goes in. A string
    // stream grows by allocating, so it has to be reachable from the symbol while it is filled.
    set_symbol_value(InputHolder, new_unnamed_stream());
    // The bytes are taken as unsigned, so \xe9 is put as 233 and not as a negative number; a NUL
    // in the text is put like any other byte.
    for (unsigned char c : text) stream_putc(symbol_value(InputHolder), c);
}

// The same from a file: reading it allocates nothing per character, which keeps
// long inputs cheap in the collect-always build.
void set_file_input(const std::string& text) {
    // A writable array is needed because mkstemp() replaces the six X characters in place with the
    // name it chose. An ASSERT that fails below leaves only this helper, not the test that called
    // it.
    char name[] = "/tmp/klyve-reader-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // The file is opened again by name, so this has to come before the unlink(). The descriptor
    // from mkstemp() only served to write the text and is already closed.
    set_symbol_value(InputHolder, new_file_stream(file_open(name, "r")));
    unlink(name);   // the open file stays readable; the sweep closes it
}

// Takes characters out of the stream until it reports its end with a negative value. The stream is
// empty afterwards, and a NUL (code 0) counts as a character and not as the end.
std::string drain(Node* stream) {
    std::string text;
    for (int c; (c = stream_getc(stream)) >= 0;) text += static_cast<char>(c);
    return text;
}

// Prints with escapes on, so the expected texts can tell the string "s" from the symbol S, and a
// symbol named .B, shown as \.B, from a dot.
std::string printed(Node* value) {
    Node* out = new_unnamed_stream();
    ProtectScope keep(&value, &out);
    print_expr(out, value, true);
    return drain(out);
}

// Reads one expression inside an error trap. Returns "" on success (with *got),
// else the report the trap printed, without its final newline.
std::string trapped_read(bool* got) {
    // Throws away what an earlier failure may have left, so that the report returned below belongs
    // to this read alone.
    drain(symbol_value(ErrorsHolder));
    Node* value = NIL;
    volatile bool failed = false;
    {
        ContextFrame frame;
        begin_context(&frame, CTX_ERROR, T);
        // The direct call of _setjmp() returns 0 and the read runs; an error jumps back here with
        // a nonzero result. Both ways go on to end_context(), which must run before the frame goes
        // out of scope.
        if (_setjmp(frame.resume) == 0)
            *got = read_expr(symbol_value(InputHolder), &value);
        else
            failed = true;
        end_context(&frame);
    }
    if (!failed) {
        // This runs at the end of the input too, where nothing was read. The newest entry alone
        // therefore cannot tell a NIL that was read from the end of the input; only *got can.
        set_symbol_value(ValueHolder, new_cons(value, symbol_value(ValueHolder)));
        return "";
    }
    std::string report = drain(symbol_value(ErrorsHolder));
    if (!report.empty() && report.back() == '\n') report.pop_back();
    return report;
}

// The next expression of the current input; fails the test on an error or at end.
Node* next_value() {
    // EXPECT is used because ASSERT cannot leave a function that returns a value. After a failure
    // the caller gets NIL and goes on, which is why many tests check the type before looking
    // inside the node.
    bool got = false;
    std::string error = trapped_read(&got);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(got) << "end of input";
    return got && error.empty() ? car(symbol_value(ValueHolder)) : NIL;
}

// Only the first expression is read; the rest of the text stays in the input, where next_value()
// can go on with it.
Node* read_text(const std::string& text) {
    set_input(text);
    return next_value();
}

// The error report of reading the next expression, "" when there is none.
std::string read_error(const std::string& text) {
    // An empty result means only that no error was signalled. It does not tell whether an
    // expression was read or the input had ended, since got is dropped.
    set_input(text);
    bool got;
    return trapped_read(&got);
}

// Both conditions are needed: the report must be empty, and read_expr() must have stored false.
// got starts out true, so a read that fails before storing anything is not taken for the end.
bool at_end() {
    bool got = true;
    return trapped_read(&got).empty() && !got;
}

// A trailing point keeps an integer an integer, and so does an exponent mark without digits: 12E
// reads as 12. A fraction digit or a complete exponent makes a FLONUM, so 1e3 is 1000.0. Integers
// keep the low 32 bits of the sum: 20 nines are 10^20 - 1, which leaves 1661992959 modulo 2^32.
TEST_F(ReaderWorld, NumberShapes) {
    // A double holds every 32-bit integer exactly, so one field serves for both kinds of number.
    struct Case { const char* text; NodeType type; double value; };
    const Case cases[] = {
        {"12", FIXNUM, 12}, {"+12", FIXNUM, 12}, {"-12", FIXNUM, -12}, {"12.", FIXNUM, 12},
        {"-12.", FIXNUM, -12}, {"0", FIXNUM, 0}, {"12E", FIXNUM, 12}, {"12e+", FIXNUM, 12},
        {"1.5", FLONUM, 1.5}, {".5", FLONUM, 0.5}, {"-.5", FLONUM, -0.5}, {"+.5", FLONUM, 0.5},
        {"1e3", FLONUM, 1000}, {"1.E5", FLONUM, 100000}, {"1.5E", FLONUM, 1.5},
        {"1.5e-", FLONUM, 1.5}, {"25e-1", FLONUM, 2.5}, {"12e5", FLONUM, 1.2e6},
        // 2^32 + 1, 2^31 and -(2^32 + 1): the sum wraps in 32 bits.
        {"4294967297", FIXNUM, 1}, {"2147483648", FIXNUM, -2147483648.0},
        {"-4294967297", FIXNUM, -1}, {"99999999999999999999", FIXNUM, 1661992959},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Node* value = read_text(c.text);
        ASSERT_TRUE(value && value->type == c.type);
        if (c.type == FIXNUM)
            EXPECT_EQ(fixnum_value(value), static_cast<int32_t>(c.value));
        else
            EXPECT_DOUBLE_EQ(flonum_value(value), c.value);
    }
}

// A number needs at least one digit and at most one point, so +.E5 and 1.5. are names. One escaped
// character is enough to rule a number out: 1\2 gives the symbol named 12, although 12 alone would
// be a FIXNUM.
TEST_F(ReaderWorld, TokensThatAreNotNumbersAreSymbols) {
    struct Case { const char* text; const char* name; };
    const Case cases[] = {
        {"1+", "1+"}, {"-", "-"}, {"+", "+"}, {".", "."}, {"1.5.", "1.5."}, {"+.E5", "+.E5"},
        {"E5", "E5"}, {"1-2", "1-2"}, {"--1", "--1"}, {"1..", "1.."}, {".E1", ".E1"},
        {"|12|", "12"}, {"\\1", "1"}, {"1\\2", "12"}, {"|1.5|", "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Node* value = read_text(c.text);
        ASSERT_TRUE(symbolp(value));
        EXPECT_STREQ(symbol_name(value), c.name);
        EXPECT_EQ(value, find_symbol(c.name)) << "interned";
    }
}

// These functions look at the text as it stands, without the reader's case folding. That is why
// 1e3 fails here but reads as a number in NumberShapes: there the token has become 1E3 before it
// is tested.
TEST_F(ReaderWorld, NumberShapeTestWithoutReading) {
    struct Case { const char* text; bool number; };
    const Case cases[] = {
        {"12", true}, {"-7.", true}, {".5", true}, {"1E3", true}, {"1.5E", true},
        {"1e3", false}, {"", false}, {"+", false}, {".", false}, {"+.E5", false}, {"E1", false},
        {"1E+", true}, {"1E5X", false}, {"1 2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looks_like_number(c.text), c.number);
        Node* value = NIL;
        // The two functions must give the same answer for each text, because one only judges the
        // shape while the other also builds the value.
        EXPECT_EQ(parse_number(c.text, &value), c.number);
    }
}

// Letters outside escapes are folded to upper case, and escaped ones are kept. In ab|cd|\e the
// plain part gives AB, the bars keep cd and the backslash keeps e, which makes ABcde. Spaces and
// macro characters lose their meaning inside bars.
TEST_F(ReaderWorld, SymbolCaseAndEscapes) {
    struct Case { const char* text; const char* name; };
    const Case cases[] = {
        {"abc", "ABC"}, {"AbC", "ABC"}, {"|abc|", "abc"}, {"a\\bc", "AbC"},
        {"a|b c|d", "Ab cD"}, {"|a\\|b|", "a|b"}, {"|(;\"|", "(;\""}, {"\\(", "("},
        {"ab|cd|\\e", "ABcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Node* value = read_text(c.text);
        ASSERT_TRUE(symbolp(value));
        EXPECT_STREQ(symbol_name(value), c.name);
    }
    // Codes 128 to 255 are never folded, and escape into a token unchanged.
    Node* value = read_text("|\xe9t\xe9|");
    ASSERT_TRUE(symbolp(value));
    EXPECT_STREQ(symbol_name(value), "\xe9t\xe9");
}

TEST_F(ReaderWorld, NilKeywordsAndUninternedSymbols) {
    for (const char* text : {"nil", "NIL", "|NIL|", "()", "( )", "(;x\n)"}) {
        SCOPED_TRACE(text);
        // next_value() returns NIL for a failure as well, so here, where NIL is the expected
        // value, the report and got are checked directly.
        set_input(text);
        bool got = false;
        EXPECT_EQ(trapped_read(&got), "");
        EXPECT_TRUE(got);
        EXPECT_EQ(car(symbol_value(ValueHolder)), NIL);
    }
    Node* key = read_text(":test");
    EXPECT_EQ(key, KeyTest);
    // A keyword is its own value, so evaluating it gives the keyword back.
    EXPECT_EQ(symbol_value(key), key);

    Node* fresh = read_text("#:foo");
    ASSERT_TRUE(symbolp(fresh));
    EXPECT_STREQ(symbol_name(fresh), "FOO");
    EXPECT_NE(fresh, intern_symbol("FOO"));
    EXPECT_EQ(symbol_value(fresh), UnboundMarker);
    // The first colon belongs to the #: prefix and the second to the name. The symbol is thus a
    // keyword with itself as value, yet it is not interned, which the lookup below confirms by
    // finding NIL.
    Node* fresh_key = read_text("#::bar");
    ASSERT_TRUE(symbolp(fresh_key));
    EXPECT_STREQ(symbol_name(fresh_key), ":BAR");
    EXPECT_EQ(symbol_value(fresh_key), fresh_key);
    EXPECT_EQ(find_symbol(":BAR"), NIL) << "not entered in the Obarray";
    Node* digits = read_text("#:12");
    EXPECT_TRUE(symbolp(digits)) << "#: never makes a number";
}

// A token is read in full up to the longest STRING there can be (32766
// characters); only the characters past that are dropped.
TEST_F(ReaderWorld, LongTokensAreReadInFullUpToTheLongestString) {
    // The second name is the first one with an r added, so the two differ only in character 151.
    // Cutting tokens short anywhere before that would make them the same interned symbol.
    std::string name(150, 'q');
    std::string input = name;
    input.append(" ").append(name).append("r 7");
    set_input(input);
    Node* value = next_value();
    ASSERT_TRUE(symbolp(value));
    EXPECT_EQ(std::string(symbol_name(value)), std::string(150, 'Q'));
    Node* other = next_value();
    ASSERT_TRUE(symbolp(other));
    EXPECT_NE(other, value) << "names that differ past the hundredth character are two symbols";
    EXPECT_EQ(fixnum_value(next_value()), 7);

    // Escaped characters count against the same limit.
    std::string escaped = "|";
    escaped.append(300, 'x').append("|");
    value = read_text(escaped);
    ASSERT_TRUE(symbolp(value));
    EXPECT_EQ(std::string(symbol_name(value)), std::string(300, 'x'));

    // Of the 40000 characters 32766 are kept and 7234 dropped. If the dropped ones were left in
    // the input, the next read would return a symbol made of them and not the 8.
    std::string long_name(40000, 'z');
    long_name.append(" 8");
    set_file_input(long_name);
    value = next_value();
    ASSERT_TRUE(symbolp(value));
    EXPECT_EQ(std::string(symbol_name(value)), std::string(32766, 'Z'));
    Node* after = next_value();
    ASSERT_TRUE(fixnump(after));
    EXPECT_EQ(fixnum_value(after), 8) << "the dropped characters are consumed";
}

TEST_F(ReaderWorld, TokenEndsAtDelimitersWhichStayUnread) {
    // Each token here is ended by a different character: a parenthesis, a semicolon, a double
    // quote and a single quote. Every one of them must still be there for the next read, or the
    // list, the string or the QUOTE form after it would be lost.
    set_input("abc(1)def;c\n12\"s\"x'y");
    const char* expected[] = {"ABC", "(1)", "DEF", "12", "\"s\"", "X", "(QUOTE Y)"};
    for (const char* e : expected) EXPECT_EQ(printed(next_value()), e);
    EXPECT_TRUE(at_end());
}

TEST_F(ReaderWorld, StringLiterals) {
    struct Case { const char* text; std::string chars; };
    // A backslash before a character without a special meaning just yields that character, so \q
    // gives q. For octal escapes each character counts as its code minus that of 0. In \1a9 this
    // is 1*64 + 49*8 + 9 = 465, whose low 8 bits are 0xd1; in \08x it is 0 + 8*8 + 72 = 136, or
    // 0x88.
    const Case cases[] = {
        {"\"a\\tb\"", "a\tb"}, {"\"\\101\"", "A"}, {"\"\\n\\f\\r\"", "\n\f\r"},
        {"\"\\\"\\\\\"", "\"\\"}, {"\"\\q\\(\"", "q("}, {"\"\"", ""},
        {"\"a\nb\"", "a\nb"}, {"\"x;|#\"", "x;|#"},
        // The octal escape takes its last two characters unchecked, keeping the low 8 bits.
        {"\"\\777\"", "\xff"}, {"\"\\1a9\"", "\xd1"}, {"\"\\08x\"", "\x88"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Node* value = read_text(c.text);
        ASSERT_TRUE(stringp(value));
        EXPECT_EQ(std::string(string_text(value)), c.chars);
    }
    // A NUL from an escape is kept with the characters after it.
    Node* value = read_text("\"a\\000b\"");
    ASSERT_TRUE(stringp(value));
    // string_length() counts one more than the characters of the string, hence the subtraction: a,
    // NUL and b have to give 3. The explicit length is needed because a plain C text would end at
    // the NUL.
    EXPECT_EQ(std::string(string_text(value), string_length(value) - 1), std::string("a\0b", 3));
}

TEST_F(ReaderWorld, StringLiteralStopsOnlyAtTheLongestString) {
    set_input("\"" + std::string(100, 'a') + "b\" 5");
    Node* value = next_value();
    ASSERT_TRUE(stringp(value));
    std::string expected(100, 'a');
    expected.push_back('b');
    EXPECT_EQ(std::string(string_text(value)), expected);
    EXPECT_EQ(fixnum_value(next_value()), 5);
    // 32767 characters: the literal ends after 32766, the rest is read as further input.
    std::string literal = "\"";
    // After the 32766 characters the b that follows is read as the symbol B. The quote meant to
    // close the literal then opens a new string, which swallows the 5 and runs into the end of the
    // input.
    literal.append(32766, 'a').append("b\" 5");
    set_file_input(literal);
    value = next_value();
    ASSERT_TRUE(stringp(value));
    EXPECT_EQ(std::string(string_text(value)), std::string(32766, 'a'));
    EXPECT_EQ(printed(next_value()), "B");
    bool got;
    EXPECT_EQ(trapped_read(&got), "error: unexpected EOF") << "the closing quote opened a string";
}

// Every string there can be reads back: a literal of any length up to the
// longest string, its quote right after, is complete, and the next expression
// follows, whether it was typed or written by PRIN1 (escapes included).
TEST_F(ReaderWorld, SoundLiteralsOfEveryLengthReadBack) {
    // The lengths lie on both sides of 100 and 4096 and reach up to the maximum of 32766. At the
    // maximum the closing quote has to be consumed with the literal; left unread, it would open a
    // second string and NEXT would not follow.
    for (int length : {1, 99, 100, 101, 4095, 4096, 4097, 32765, 32766}) {
        for (char ch : {'a', '\\', '"'}) {
            // A backslash or a quote takes two characters in the input but one in the string. At
            // length 32766 the literal therefore holds 65532 characters between its quotes, which
            // shows that the limit applies to stored characters.
            std::string unit = ch == 'a' ? std::string(1, ch) : std::string("\\") + ch;
            std::string literal = "\"";
            for (int i = 0; i < length; i++) literal += unit;
            literal += "\" next";
            set_file_input(literal);
            Node* value = next_value();
            ASSERT_TRUE(stringp(value)) << length;
            EXPECT_EQ(std::string(string_text(value)), std::string(length, ch)) << length << " " << unit;
            EXPECT_EQ(printed(next_value()), "NEXT") << length << " " << unit;
            EXPECT_TRUE(at_end()) << length << " " << unit;
        }
    }
}

// A point inside a token is an ordinary character, so (a.b) has one element and (a .b) has two. An
// escaped point standing alone still reads as the dot of a pair. Code 11 passes between elements
// here, although it is an error at the top level, where ErrorsAndTheirCulprits tests it.
TEST_F(ReaderWorld, ListsAndDottedPairs) {
    struct Case { const char* text; const char* printed; };
    const Case cases[] = {
        {"(a . b)", "(A . B)"}, {"(a b . c)", "(A B . C)"}, {"(a . (b))", "(A B)"},
        {"(1 ())", "(1 NIL)"}, {"( a ;c\n b )", "(A B)"}, {"(a.b)", "(A.B)"},
        {"(a . ;x\n b)", "(A . B)"}, {"(a .b)", "(A \\.B)"}, {"(a #|c|# b)", "(A B)"},
        {"((a) (b (c)))", "((A) (B (C)))"}, {"(a\x0b b)", "(A B)"}, {"(a |.| b)", "(A . B)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printed(read_text(c.text)), c.printed);
    }
    Node* pair = read_text("(x . 5)");
    ASSERT_TRUE(consp(pair));
    EXPECT_EQ(car(pair), intern_symbol("X"));
    // Comparing node addresses works for 5 because small FIXNUMs are preset nodes that
    // new_fixnum() hands out again; a large number would have to be compared by value.
    EXPECT_EQ(cdr(pair), new_fixnum(5));
}

// White space and comments may stand between the quote character and its expression. The at sign
// counts only right after the comma: in ", @x" the space separates them, so the result is a plain
// COMMA of the symbol @X.
TEST_F(ReaderWorld, QuoteLikeMacros) {
    struct Case { const char* text; const char* printed; };
    const Case cases[] = {
        {"'x", "(QUOTE X)"}, {"''x", "(QUOTE (QUOTE X))"}, {"' x", "(QUOTE X)"},
        {"`(a ,b ,@c)", "(BACKQUOTE (A (COMMA B) (COMMA-AT C)))"}, {", @x", "(COMMA @X)"},
        {"#'f", "(FUNCTION F)"}, {"'(1 . 2)", "(QUOTE (1 . 2))"}, {"';c\nx", "(QUOTE X)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printed(read_text(c.text)), c.printed);
    }
}

TEST_F(ReaderWorld, Vectors) {
    Node* v = read_text("#(1 a . \"s\" #(2))");
    ASSERT_TRUE(is_type(v, ARRAY));
    ASSERT_EQ(vector_size(v), 5);
    EXPECT_EQ(vector_ref(v, 0), new_fixnum(1));
    // In a list this symbol would start the cdr of a dotted pair; a vector has no such form and
    // keeps it as one of its five elements.
    EXPECT_EQ(vector_ref(v, 2), SymDot) << "`.` is an ordinary element";
    EXPECT_TRUE(stringp(vector_ref(v, 3)));
    EXPECT_TRUE(is_type(vector_ref(v, 4), ARRAY));
    EXPECT_EQ(printed(v), "#(1 A \\. \"s\" #(2))");
    Node* empty = read_text("#( ;nothing\n)");
    ASSERT_TRUE(is_type(empty, ARRAY));
    EXPECT_EQ(vector_size(empty), 0);
}

// Digits are summed in 32 bits, so #xFFFFFFFF is -1 and #x100000001, which is 2^32 + 1, gives 1.
// With no digit at all the value is 0 and not an error.
TEST_F(ReaderWorld, RadixIntegers) {
    struct Case { const char* text; const char* printed; };
    const Case cases[] = {
        {"#x1F", "31"}, {"#XfF", "255"}, {"#b101", "5"}, {"#O777", "511"},
        {"#xFFFFFFFF", "-1"}, {"#x100000001", "1"}, {"#o", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printed(read_text(c.text)), c.printed);
    }
    // The first character that is not a digit of the base stays unread.
    struct Split { const char* text; const char* first; const char* second; };
    // In #b102 the digits 1 and 0 make 2, and the remaining 2 is read as a number of its own. A
    // sign or a space is no digit either, so #x-1 gives 0 and then -1.
    const Split splits[] = {
        {"#b102", "2", "2"}, {"#x 9", "0", "9"}, {"#x-1", "0", "-1"}, {"#o78", "7", "8"},
        {"#xag", "10", "G"},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(s.text);
        set_input(s.text);
        EXPECT_EQ(printed(next_value()), s.first);
        EXPECT_EQ(printed(next_value()), s.second);
    }
}

TEST_F(ReaderWorld, Characters) {
    struct Case { const char* text; int code; };
    const Case cases[] = {
        {"#\\a", 'a'}, {"#\\A", 'A'}, {"#\\space", 32}, {"#\\Space", 32}, {"#\\SPACE", 32},
        {"#\\newline", 10}, {"#\\(", '('}, {"#\\)", ')'}, {"#\\ ", ' '}, {"#\\\\", '\\'},
        {"#\\;", ';'}, {"#\\\xe9", 0xe9}, {"#\\a)", 'a'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Node* value = read_text(c.text);
        ASSERT_TRUE(is_type(value, CHARACTER));
        EXPECT_EQ(char_code(value), c.code);
    }
    // The length is given because the literal contains a NUL, at which a std::string made from a
    // plain C text would end.
    Node* nul = read_text(std::string("#\\\0", 3));
    ASSERT_TRUE(is_type(nul, CHARACTER));
    EXPECT_EQ(char_code(nul), 0);
}

// Comments nest, so every opening pair needs its own closing pair. In the case that gives 6 after
// #|#||, two pairs open, the extra bar belongs to neither, and the two |# that follow close both
// levels.
TEST_F(ReaderWorld, BlockComments) {
    struct Case { const char* text; const char* printed; };
    const Case cases[] = {
        {"#| a #| b |# c |# 5", "5"}, {"#||# 6", "6"},
        // `|#|` closes the inner comment without its bar opening another.
        {"#| #| |#| 9 |# 4", "4"}, {"#|#||# |# 7", "7"}, {"#| ) ( \" |# 8", "8"},
        // The characters that open or close are used up and start nothing new.
        {"#|#|| |# |# 6", "6"}, {"#|#|# |# |# 3", "3"}, {"#| #| |## |# 5", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printed(read_text(c.text)), c.printed);
    }
    // An unclosed comment simply reaches the end of the input without an error, unlike an unclosed
    // list or string, which signals an unexpected EOF.
    set_input("#| never closed ( 1 2");
    EXPECT_TRUE(at_end());
}

TEST_F(ReaderWorld, StreamEndsBetweenExpressions) {
    for (const char* text : {"", "  \n\t", "; only a comment", "#||#"}) {
        SCOPED_TRACE(text);
        set_input(text);
        EXPECT_TRUE(at_end());
    }
    Node* value = NIL;
    EXPECT_FALSE(read_expr(NIL, &value)) << "NIL reads as an empty stream";
}

TEST_F(ReaderWorld, ErrorsAndTheirCulprits) {
    // The text is a std::string, since the last case consists of a single NUL.
    struct Case { std::string text; const char* report; };
    // After # and for illegal characters the culprit is the character code: 122 for z, 35 for a
    // second #, and -1 when the stream ended. In (a . ) the read after the dot meets the
    // parenthesis first, so the report is about a misplaced paren and not about the pair.
    // Character names are reported in upper case.
    const Case cases[] = {
        {")", "error: misplaced right paren"},
        {"(a . b c)", "error: invalid dotted pair"},
        {"( . b)", "error: invalid dotted pair"},
        {"(a . b . c)", "error: invalid dotted pair"},
        {"(a . )", "error: misplaced right paren"},
        {"(a", "error: unexpected EOF"},
        {"(a .", "error: unexpected EOF"},
        {"#(1 2", "error: unexpected EOF"},
        {"\"abc", "error: unexpected EOF"},
        {"\"ab\\", "error: unexpected EOF"},
        {"\"\\12", "error: unexpected EOF"},
        {"|abc", "error: unexpected EOF"},
        {"ab\\", "error: unexpected EOF"},
        {"|ab\\", "error: unexpected EOF"},
        {"'", "error: unexpected EOF"},
        {"`", "error: unexpected EOF"},
        {",@", "error: unexpected EOF"},
        {"#'", "error: unexpected EOF"},
        {"#\\", "error: unexpected EOF"},
        {"||", "error: zero length name"},
        {"#: x", "error: zero length name"},
        {"#z", "error: illegal character after # - 122"},
        {"#", "error: illegal character after # - -1"},
        {"##", "error: illegal character after # - 35"},
        {"#\\ab", "error: unknown character name - \"AB\""},
        {"#\\tab", "error: unknown character name - \"TAB\""},
        {"\x01", "error: illegal character - 1"},
        {"\x80", "error: illegal character - 128"},
        {"\x0b", "error: illegal character - 11"},
        {"(a \x7f)", "error: illegal character - 127"},
        {std::string("\0", 1), "error: illegal character - 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An error leaves the reader by a jump in the middle of its work, so the entries it had
        // pushed must be dropped by the trap. A difference here would add up over the cases.
        int top = EvalStackTop;
        EXPECT_EQ(read_error(c.text), c.report);
        EXPECT_EQ(EvalStackTop, top) << "the trap restores the EvalStack";
    }
}

TEST_F(ReaderWorld, ConsumedCharactersStayConsumed) {
    set_input("(a . b c) 3");
    bool got;
    EXPECT_EQ(trapped_read(&got), "error: invalid dotted pair");
    // The error comes as soon as something other than the closing paren follows b, before c is
    // consumed. The next read therefore starts at c, with the paren and the 3 still behind it.
    EXPECT_EQ(printed(next_value()), "C");
    // The character that ended an empty token is consumed with it.
    set_input("||)4");
    EXPECT_EQ(trapped_read(&got), "error: zero length name");
    EXPECT_EQ(printed(next_value()), "4");
}

// None of the inputs is ever closed. A reader that did not run out of EvalStack would reach the
// end and report an unexpected EOF instead, so the expected text tells the two outcomes apart.
TEST_F(ReaderWorld, DeepNestingRunsOutOfEvalStack) {
    limit_eval_stack(EVAL_STACK_ENTRIES);
    for (const char* open : {"(", "'", "#(", "#'", "`,", "(#(,@"}) {
        SCOPED_TRACE(open);
        std::string text;
        // Every level holds several EvalStack entries, so 2000 levels overflow a
        // stack of 2000 entries.
        for (int i = 0; i < 2000; i++) text += open;
        int top = EvalStackTop;
        EXPECT_EQ(read_error(text), "error: evaluation stack overflow");
        EXPECT_EQ(EvalStackTop, top) << "the trap restores the EvalStack";
    }
    // Nesting well inside the limit reads normally.
    std::string nested = std::string(100, '(') + std::string(100, ')');
    Node* value = read_text(nested);
    int depth = 0;
    // The innermost pair of parentheses reads as NIL and adds no cell, so 100 levels of
    // parentheses give 99 conses along the cars.
    for (; consp(value); value = car(value)) depth++;
    EXPECT_EQ(depth, 99);
}

TEST_F(ReaderWorld, InitialReadtable) {
    Node* table = symbol_value(SymReadtable);
    ASSERT_TRUE(is_type(table, ARRAY));
    ASSERT_EQ(vector_size(table), 256);
    for (int c : {9, 10, 12, 13, 32}) EXPECT_EQ(readtable_entry(c), KeyWhiteSpace) << c;
    for (const char* p = "!$%&*+-./0123456789:<=>?@[]^_{}~azAZmM"; *p; p++)
        EXPECT_EQ(readtable_entry(*p), KeyConstituent) << *p;
    EXPECT_EQ(readtable_entry('\\'), KeySescape);
    EXPECT_EQ(readtable_entry('|'), KeyMescape);
    // The order matters: the position of each character is also the index of its routine in
    // BuiltinTable, from 0 for # to 7 for the semicolon. MacroBuiltinsCalledDirectly uses the same
    // indexes.
    const char macros[] = "#'\"`,();";
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(macros[i]);
        Node* entry = readtable_entry(macros[i]);
        ASSERT_TRUE(consp(entry));
        // Only # is a non-terminating macro, so it may stand inside a token; the other seven end
        // the token before them.
        EXPECT_EQ(car(entry), i == 0 ? KeyNmacro : KeyTmacro);
        Node* fun = cdr(entry);
        ASSERT_TRUE(is_type(fun, SUBR));
        EXPECT_EQ(subr_index(fun), i);
        EXPECT_EQ(subr_function(fun), BuiltinTable[i].function);
    }
    for (int c : {0, 8, 11, 14, 31, 127, 128, 255}) EXPECT_EQ(readtable_entry(c), NIL) << c;
    // Codes outside the table must give NIL and not an access out of range; -1 is what a stream
    // returns at its end.
    for (int c : {-1, 256, 1000}) EXPECT_EQ(readtable_entry(c), NIL) << c;
}

TEST_F(ReaderWorld, ReadtableIsConsultedForEveryCharacter) {
    Node* table = symbol_value(SymReadtable);
    // The table needs protection because SymReadtable is given other values further down, during
    // which this variable is the only thing shown to hold it for the final restore.
    ProtectScope keep(&table);
    // `!` made white space separates tokens; `%` made illegal ends one.
    vector_set(table, '!', KeyWhiteSpace);
    vector_set(table, '%', NIL);
    // The ! separates a from b as a space would. The % ends b without spoiling it, and is reported
    // only when the third read starts with it, as code 37.
    set_input("a!b%");
    EXPECT_EQ(printed(next_value()), "A");
    EXPECT_EQ(printed(next_value()), "B");
    bool got;
    EXPECT_EQ(trapped_read(&got), "error: illegal character - 37");
    // `[` as a single escape, `{` as a multiple escape.
    vector_set(table, '[', KeySescape);
    vector_set(table, '{', KeyMescape);
    // The [ escapes only the b after it, and the pair of { keeps cd, so just a and e are folded:
    // AbcdE.
    Node* escaped = read_text("a[b{cd{e");
    ASSERT_TRUE(symbolp(escaped));
    EXPECT_STREQ(symbol_name(escaped), "AbcdE");
    // An entry of an unknown kind is illegal.
    vector_set(table, '~', new_fixnum(3));
    EXPECT_EQ(read_error("~"), "error: illegal character - 126");

    // A table of the wrong size: codes beyond it are illegal.
    set_symbol_value(SymReadtable, new_vector(100));
    // The code of a is 97 and fits in a table of 100 entries, while 0xe9 is 233 and lies beyond
    // its end.
    vector_set(symbol_value(SymReadtable), 'a', KeyConstituent);
    EXPECT_EQ(read_error("a\xe9"), "") << "`a` reads, and ends at the unknown code";
    set_symbol_value(SymReadtable, NIL);
    EXPECT_EQ(read_error("a"), "error: illegal character - 97");
    set_symbol_value(SymReadtable, table);
    EXPECT_EQ(printed(read_text("a")), "A");
}

// A macro routine that records its argument list in the value of SeenHolder and
// returns (CALLED), or NIL when the character is `?`.
Node* SeenHolder;
Node* recording_macro() {
    set_symbol_value(SeenHolder, current_args);
    // The argument list of a read macro is the stream followed by the character code as a FIXNUM.
    Node* code = car(cdr(current_args));
    if (fixnump(code) && fixnum_value(code) == '?') return NIL;
    Node* value = intern_symbol("CALLED");
    // A macro returns its value wrapped in a list of one element. This keeps a macro that read NIL
    // apart from one that returns NIL to say that it read nothing, as a comment does.
    return new_cons(value, NIL);
}

TEST_F(ReaderWorld, UserFunctionsInTheReadtable) {
    Node* table = symbol_value(SymReadtable);
    SeenHolder = intern_symbol("READER-TEST-SEEN");
    Node* fun = new_subr(recording_macro, SUBR, 8);
    ProtectScope keep(&fun);
    vector_set(table, '!', new_cons(KeyTmacro, fun));
    vector_set(table, '?', new_cons(KeyNmacro, fun));
    // The ! is terminating, so it ends a and adds CALLED. The ? begins a token after the space, so
    // its routine is called too, but its NIL result adds no element and the list goes on with c.
    set_input("(a!b ?c)");
    Node* value = next_value();
    EXPECT_EQ(printed(value), "(A CALLED B C)") << "a NIL result reads nothing";
    Node* seen = symbol_value(SeenHolder);
    ASSERT_TRUE(consp(seen) && consp(cdr(seen)));
    EXPECT_EQ(car(seen), symbol_value(InputHolder));
    EXPECT_EQ(car(cdr(seen)), new_fixnum('?')) << "the last call was for `?`";
    EXPECT_EQ(cdr(cdr(seen)), NIL);

    // Only the cdr of the entry is called; its car is a label.
    vector_set(table, '!', new_cons(T, fun));
    EXPECT_EQ(printed(read_text("!")), "CALLED");
    // A standard macro under another character.
    vector_set(table, '!', new_cons(KeyTmacro, cdr(readtable_entry('\''))));
    // The routine behind the quote works from the stream alone here: it reads the x and builds the
    // QUOTE form, whatever character called it.
    EXPECT_EQ(printed(read_text("!x")), "(QUOTE X)");
}

// Calls a read-macro built-in on an argument list inside an error trap.
std::string apply_macro(int index, Node* args, Node** result) {
    Node* fun = NIL;
    // Both variables are registered before new_subr() allocates, since the caller may pass a list
    // that nothing else holds. On an error *result keeps its earlier value, so only the returned
    // report tells whether it is new.
    ProtectScope keep(&args, &fun);
    drain(symbol_value(ErrorsHolder));
    fun = new_subr(BuiltinTable[index].function, SUBR, index);
    volatile bool failed = false;
    ContextFrame frame;
    begin_context(&frame, CTX_ERROR, T);
    if (_setjmp(frame.resume) == 0)
        *result = apply_function(fun, args);
    else
        failed = true;
    end_context(&frame);
    if (!failed) return "";
    std::string report = drain(symbol_value(ErrorsHolder));
    if (!report.empty() && report.back() == '\n') report.pop_back();
    return report;
}

// Building from the last item to the first puts each new cell in front of the finished rest. The
// scope protects only the list, so the items themselves have to be reachable in some other way
// while it is built.
Node* list_of(std::initializer_list<Node*> items) {
    Node* list = NIL;
    ProtectScope keep(&list);
    for (auto p = std::rbegin(items); p != std::rend(items); ++p) list = new_cons(*p, list);
    return list;
}

TEST_F(ReaderWorld, MacroBuiltinsCalledDirectly) {
    // The text starts after the opening parenthesis, because a macro routine is called once its
    // own character has been consumed.
    set_input("a b) rest");
    Node* result = NIL;
    ProtectScope keep(&result);
    Node* args = list_of({symbol_value(InputHolder), new_fixnum('(')});
    EXPECT_EQ(apply_macro(5, args, &result), "");
    // The outer parentheses are the one-element list in which a macro returns its value; the list
    // that was read is (A B).
    EXPECT_EQ(printed(result), "((A B))");
    EXPECT_EQ(printed(next_value()), "REST");

    set_input("comment\nnext");
    args = list_of({symbol_value(InputHolder), new_fixnum(';')});
    EXPECT_EQ(apply_macro(7, args, &result), "");
    EXPECT_EQ(result, NIL);
    EXPECT_EQ(printed(next_value()), "NEXT");

    args = list_of({NIL, new_fixnum('"')});
    EXPECT_EQ(apply_macro(2, args, &result), "error: unexpected EOF") << "NIL is an empty stream";

    Node* stream = symbol_value(InputHolder);
    Node* bad_stream = NIL;
    Node* bad_code = NIL;
    Node* too_many = NIL;
    Node* too_few = NIL;
    Node* closing = NIL;
    Node* closed_file = NIL;
    Node* closed = NIL;
    // All seven are registered before the first is built, so each list survives the allocations
    // made for those after it.
    ProtectScope keep_lists(&bad_stream, &bad_code, &too_many, &too_few, &closing, &closed_file,
                            &closed);
    bad_stream = list_of({new_fixnum(5), new_fixnum(40)});
    bad_code = list_of({stream, new_char('(')});
    too_many = list_of({stream, new_fixnum(40), new_fixnum(1)});
    too_few = list_of({stream});
    closing = list_of({NIL, new_fixnum(41)});
    // A file stream without an open file has the right type for the argument check and so gets as
    // far as the separate error for a closed file.
    closed_file = new_file_stream(NO_FILE);
    closed = list_of({closed_file, new_fixnum(40)});
    struct Case { int index; Node* args; const char* report; };
    // The culprit depends on the check that fails: the offending argument itself for a wrong type,
    // the surplus part of the list, here (1), for too many arguments, and the NIL left where an
    // argument was wanted for too few.
    const Case cases[] = {
        {0, bad_stream, "error: bad argument type - 5"},
        {5, bad_code, "error: bad argument type - #\\("},
        {6, too_many, "error: too many arguments - (1)"},
        {1, too_few, "error: too few arguments - NIL"},
        {5, closed, "error: file not open"},
        {6, closing, "error: misplaced right paren"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(apply_macro(c.index, c.args, &result), c.report);
    }
}

TEST_F(ReaderWorld, ReadsAStreamExpressionByExpression) {
    set_input("(defun f (x) (* x 2)) 'a #(1) \"s\" #\\x 1.5 ; tail\n");
    const char* expected[] = {"(DEFUN F (X) (* X 2))", "(QUOTE A)", "#(1)", "\"s\"", "#\\x", "1.5"};
    for (const char* e : expected) EXPECT_EQ(printed(next_value()), e);
    // The comment and the newline after 1.5 hold no expression, so skipping them has to lead to
    // the end of the input and not to an error.
    EXPECT_TRUE(at_end());
    EXPECT_TRUE(at_end()) << "and stays at its end";
}

}  // namespace
