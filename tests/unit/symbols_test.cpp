// Symbols: the name hash, interning, keywords, property lists and GENSYM names.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "eval/context.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

// Checks how names become symbols and what symbols carry, in a world that init_system sets up
// before each fixture test. Small helpers build lists and turn symbols and property lists into
// text, so that expectations read as strings. Interned symbols are reachable from the Obarray and
// survive collections, while a list under construction or an uninterned symbol needs a
// ProtectScope if it is to be used after further allocation. The GENSYM tests add a second
// fixture, because the prefix and counter are process globals, and hand their arguments over
// through the global current_args.
class SymbolWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

std::string name_of(Node* symbol) { return symbol_name(symbol); }

// A list of the given symbols and preset fixnums (non-negative numbers), built
// back to front. Symbols passed in must be interned, so none needs protecting.
Node* make_list(std::initializer_list<Node*> items) {
    Node* list = NIL;
    // The list so far is reachable only through this local, and new_cons may collect. The finished
    // list loses that hold on return, so callers store it in an interned symbol's property list at
    // once.
    ProtectScope keep(&list);
    for (auto it = items.end(); it != items.begin();) list = new_cons(*--it, list);
    return list;
}

std::string plist_text(Node* symbol) {
    std::string text;
    // Goes cell by cell, not by pairs, so a list of odd length still shows its lone last item: (Q
    // 1 P) gives "Q 1 P".
    for (Node* p = symbol_plist(symbol); consp(p); p = cdr(p)) {
        if (!text.empty()) text += ' ';
        Node* item = car(p);
        // NIL is tested first, so fixnump and name_of never see it. Whatever is neither NIL nor a
        // fixnum is taken for a symbol.
        text += item == NIL ? "NIL" : fixnump(item) ? std::to_string(fixnum_value(item)) : name_of(item);
    }
    return text;
}

// The expected buckets fit an accumulator that is shifted left two bits and xored with each byte,
// then reduced modulo 199 with its sign dropped. "AB" gives 65 x 4 = 260, xor 66 = 326, and 326
// mod 199 = 127. With byte 0x80 taken as -128, "A\x80" gives 260 xor -128 = -380, whose remainder
// -181 becomes 181.
TEST(HashName, Examples) {
    struct Case { const char* text; int bucket; };
    for (const Case& c : {Case{"A", 65}, Case{"AB", 127}, Case{"NIL", 23}, Case{"CAR", 188},
                          Case{"", 0}, Case{"*OBARRAY*", 75},
                          // Bytes 128 to 255 count as negative.
                          Case{"\x80", 128}, Case{"\xff", 1}, Case{"A\x80", 181},
                          Case{"\xe9t\xe9", 169},
                          // Long enough for the 16-bit accumulator to wrap.
                          Case{"MULTIPLE-VALUE-BIND-LONG-NAME", 27}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hash_name(c.text, 199), c.bucket);
    }
}

TEST_F(SymbolWorld, InterningGivesOneSymbolPerName) {
    Node* foo = intern_symbol("FOO");
    EXPECT_TRUE(symbolp(foo));
    EXPECT_EQ(intern_symbol("FOO"), foo);
    EXPECT_EQ(find_symbol("FOO"), foo);
    EXPECT_EQ(name_of(foo), "FOO");
    EXPECT_EQ(symbol_value(foo), UnboundMarker);
    EXPECT_EQ(symbol_function(foo), UnboundMarker);
    EXPECT_EQ(symbol_plist(foo), NIL);

    Node* lower = intern_symbol("foo");
    EXPECT_NE(lower, foo) << "case is significant";
    EXPECT_EQ(name_of(lower), "foo");
    // create_symbol makes a node without entering it in the Obarray, which is why the next lookup
    // of the name still answers foo.
    Node* uninterned = create_symbol("FOO");
    EXPECT_NE(uninterned, foo);
    EXPECT_EQ(intern_symbol("FOO"), foo) << "an uninterned namesake changes nothing";

    // An interned symbol is reachable from *OBARRAY* and needs no protection.
    Node* bar = intern_symbol("BAR-ONLY-INTERNED");
    collect_garbage();
    // A collected node would have the type FREE, so reading the type directly shows whether the
    // collection spared bar.
    EXPECT_EQ(bar->type, SYMBOL);
    EXPECT_EQ(intern_symbol("BAR-ONLY-INTERNED"), bar);
    EXPECT_EQ(find_symbol("NEVER-INTERNED"), NIL);
}

TEST_F(SymbolWorld, NilTAndTheUnboundMarker) {
    EXPECT_EQ(intern_symbol("NIL"), NIL);
    Node* lower_nil = intern_symbol("nil");
    EXPECT_NE(lower_nil, NIL);
    EXPECT_EQ(name_of(lower_nil), "nil");
    EXPECT_EQ(intern_symbol("T"), T);
    EXPECT_EQ(symbol_value(T), T);
    EXPECT_EQ(intern_symbol("*UNBOUND*"), UnboundMarker);
    // The marker is its own value, so code that tests for an unbound symbol by comparing with
    // UnboundMarker counts this symbol as unbound too.
    EXPECT_EQ(symbol_value(UnboundMarker), UnboundMarker);
    EXPECT_EQ(intern_symbol("*OBARRAY*"), ObarraySymbol);
}

TEST_F(SymbolWorld, KeywordsEvaluateToThemselves) {
    struct Case { const char* name; bool interned; bool self; };
    // The first character decides: a colon in front, even alone, makes the symbol its own value,
    // with create_symbol as with intern_symbol. In A:B the colon comes later, so that symbol
    // starts unbound.
    for (const Case& c : {Case{":FOO", true, true}, Case{":BAR", false, true},
                          Case{":", true, true}, Case{"PLAIN", false, false},
                          Case{"A:B", true, false}}) {
        SCOPED_TRACE(c.name);
        Node* s = c.interned ? intern_symbol(c.name) : create_symbol(c.name);
        EXPECT_EQ(symbol_value(s) == s, c.self);
        if (!c.self) {
            EXPECT_EQ(symbol_value(s), UnboundMarker);
        }
    }
}

TEST_F(SymbolWorld, PropertyLists) {
    Node* a = intern_symbol("A");
    Node* p = intern_symbol("P");
    Node* q = intern_symbol("Q");
    // The value comes before the indicator in the arguments. Small fixnums like these are preset
    // nodes, so they need no protection.
    put_property(a, new_fixnum(1), p);
    put_property(a, new_fixnum(2), p);
    EXPECT_EQ(plist_text(a), "P 2") << "the value is replaced, not added again";
    put_property(a, new_fixnum(3), q);
    EXPECT_EQ(plist_text(a), "Q 3 P 2") << "a new indicator goes in front";
    EXPECT_EQ(fixnum_value(get_property(a, p)), 2);
    EXPECT_EQ(get_property(a, intern_symbol("R")), NIL);
    put_property(a, NIL, q);
    // get_property answers NIL both for a missing property and for a stored NIL. Code that must
    // tell the two apart has to use find_property.
    EXPECT_EQ(get_property(a, q), NIL);
    EXPECT_NE(find_property(a, q), NIL) << "a NIL value is still a property";
    remove_property(a, p);
    EXPECT_EQ(plist_text(a), "Q NIL");
    remove_property(a, p);
    EXPECT_EQ(plist_text(a), "Q NIL") << "removing an absent indicator changes nothing";
    remove_property(a, q);
    EXPECT_EQ(symbol_plist(a), NIL);
}

// Lists not made by put_property: odd lengths end the search, and a pair that
// directly follows a removed pair of the same indicator stays.
TEST_F(SymbolWorld, HandMadePropertyLists) {
    Node* s = intern_symbol("HANDMADE");
    Node* p = intern_symbol("P");
    Node* q = intern_symbol("Q");
    Node* one = new_fixnum(1);
    Node* two = new_fixnum(2);
    Node* three = new_fixnum(3);
    struct Case { std::initializer_list<Node*> plist; const char* after_removing_p; };
    // In the first row both P pairs go, because Q 2 stands between them: removing P 1 moves the
    // search on to Q 2, and P 3 is then met as a fresh pair. In the second row P 2 moves up into
    // the place of P 1 and is passed over. In the last two rows P has no value after it, so there
    // is no pair to remove.
    for (const Case& c : {Case{{p, one, q, two, p, three}, "Q 2"},
                          Case{{p, one, p, two}, "P 2"},
                          Case{{q, one, p}, "Q 1 P"},
                          Case{{p}, "P"}}) {
        set_symbol_plist(s, make_list(c.plist));
        SCOPED_TRACE(plist_text(s));
        remove_property(s, p);
        EXPECT_EQ(plist_text(s), c.after_removing_p);
    }
    // The lone P ends the search for P without a match, while the whole pair in front of it is
    // still found.
    set_symbol_plist(s, make_list({q, one, p}));
    EXPECT_EQ(get_property(s, p), NIL) << "an indicator without a value is not found";
    EXPECT_EQ(fixnum_value(get_property(s, q)), 1);
}

// The interpreter's own symbols in the order init_symbols interns them. Each
// Obarray bucket holds its symbols newest first, and a program sees the buckets
// through *OBARRAY*, so this order is part of what programs see.
const char* const OwnSymbolOrder[] = {
    "*UNBOUND*", "T", ".", "QUOTE", "FUNCTION", "BACKQUOTE", "COMMA", "COMMA-AT", "LAMBDA",
    "MACRO", "EQL", "*INTEGER-FORMAT*", "*FLOAT-FORMAT*", "+", "++", "+++", "*", "**", "***",
    "-", "*SETF*", "CAR", "CDR", "NTH", "AREF", "GET", "SYMBOL-VALUE", "SYMBOL-FUNCTION",
    "SYMBOL-PLIST", "*READTABLE*", ":WHITE-SPACE", ":CONSTITUENT", ":NMACRO", ":TMACRO",
    ":SESCAPE", ":MESCAPE", ":TEST", ":TEST-NOT", ":DIRECTION", ":INPUT", ":OUTPUT",
    "*PRINT-CASE*", ":UPCASE", ":DOWNCASE", ":START", ":END", ":START1", ":END1", ":START2",
    ":END2", ":VERBOSE", ":PRINT", ":COUNT", ":KEY", "&OPTIONAL", "&REST", "&KEY", "&AUX",
    "&ALLOW-OTHER-KEYWORDS", "*STANDARD-INPUT*", "*STANDARD-OUTPUT*", "*ERROR-OUTPUT*",
    "*DEBUG-IO*", "*TRACE-OUTPUT*", "*EVALHOOK*", "*APPLYHOOK*", "*TRACELIST*", "*TRACENABLE*",
    "*TRACELIMIT*", "*BREAKENABLE*", "*GC-FLAG*", "*GC-HOOK*", "*KLYVE*", "SUBR", "FSUBR",
    "CONS", "SYMBOL", "FIXNUM", "FLONUM", "STRING", "OBJECT", "FILE-STREAM", "ARRAY", "CLOSURE",
    "CHARACTER", "UNNAMED-STREAM", "SELF", ":NEW", ":ISNEW"};

// Each bucket lists the interpreter's own symbols it holds in the reverse of the
// order above; the built-ins interned later change nothing about that.
TEST_F(SymbolWorld, OwnSymbolsKeepTheirInterningOrder) {
    std::set<std::string> own(std::begin(OwnSymbolOrder), std::end(OwnSymbolOrder));
    // A repeated name would stand twice in expected but once in its bucket, so the comparison
    // below relies on this.
    ASSERT_EQ(own.size(), std::size(OwnSymbolOrder)) << "each name once";
    Node* table = symbol_value(ObarraySymbol);
    for (int bucket = 0; bucket < OBARRAY_SIZE; bucket++) {
        SCOPED_TRACE(bucket);
        std::vector<std::string> held, expected;
        // Names outside the table above are passed over, so the built-ins may stand anywhere in a
        // bucket without affecting the result.
        for (Node* p = vector_ref(table, bucket); consp(p); p = cdr(p))
            if (own.count(name_of(car(p)))) held.push_back(name_of(car(p)));
        // Going backwards gives the newest first, as a bucket does. A bucket with none of these
        // names compares two empty vectors.
        for (auto it = std::rbegin(OwnSymbolOrder); it != std::rend(OwnSymbolOrder); ++it)
            if (hash_name(*it, OBARRAY_SIZE) == bucket) expected.push_back(*it);
        EXPECT_EQ(held, expected);
    }
}

// What init_symbols stores as it goes: the marker and T name themselves or T, the
// console streams are fresh FILE_STREAMs, and the debug and trace streams share
// the error stream.
TEST_F(SymbolWorld, OwnSymbolsStartWithTheirValues) {
    EXPECT_EQ(symbol_function(UnboundMarker), UnboundMarker);
    EXPECT_EQ(symbol_value(SymMarker), T);
    EXPECT_EQ(name_of(SymMarker), MARKER_SYMBOL_NAME);
    struct Case { Node* symbol; int handle; };
    for (const Case& c : {Case{SymStandardInput, CONSOLE_INPUT},
                          Case{SymStandardOutput, CONSOLE_OUTPUT},
                          Case{SymErrorOutput, CONSOLE_ERROR}}) {
        SCOPED_TRACE(name_of(c.symbol));
        Node* stream = symbol_value(c.symbol);
        // This has to stop the test on failure, because stream_file below reads the node as a
        // FILE_STREAM.
        ASSERT_TRUE(is_type(stream, FILE_STREAM));
        EXPECT_EQ(stream_file(stream), c.handle);
    }
    EXPECT_NE(symbol_value(SymStandardOutput), symbol_value(SymErrorOutput));
    EXPECT_EQ(symbol_value(SymDebugIo), symbol_value(SymErrorOutput));
    EXPECT_EQ(symbol_value(SymTraceOutput), symbol_value(SymErrorOutput));
    // Each pair of variables must name one and the same node, so that a value set through either
    // is seen through the other.
    EXPECT_EQ(GcFlagSymbol, SymGcFlag);
    EXPECT_EQ(GcHookSymbol, SymGcHook);
}

// The GENSYM prefix and counter live for the process: each test starts them
// afresh and puts them back for whatever runs next in the same process.
class GensymWorld : public SymbolWorld {
protected:
    void SetUp() override {
        SymbolWorld::SetUp();
        reset();
    }
    void TearDown() override { reset(); }
    static void reset() {
        // With this counter and the prefix below, the first plain GENSYM of a test is named G1.
        GensymCounter = 1;
        std::snprintf(GensymPrefix, sizeof GensymPrefix, "G");
    }
};

// Calls GENSYM with the given arguments, as the evaluator would.
Node* call_gensym(Node* args) {
    // subr_gensym takes its arguments from this global, not as parameters. An error would jump
    // past the reset to NIL, so the rejection test sets and clears current_args itself.
    current_args = args;
    Node* result = subr_gensym();
    current_args = NIL;
    return result;
}

TEST_F(GensymWorld, GensymNames) {
    Node* t_prefix = new_string("T");
    Node* keyword_prefix = NIL;
    ProtectScope keep(&t_prefix, &keyword_prefix);
    // Made only once the scope exists, since new_string may collect and nothing else holds
    // t_prefix.
    keyword_prefix = new_string(":K");

    struct Case { Node* arg; const char* name; };
    // Prefix and counter carry over from row to row. The fixnum 100 sets the counter, giving G100
    // and then G101; the string "T" changes only the prefix, so the count goes on at T102, and
    // ":K" goes on at :K103.
    Case cases[] = {{NIL, "G1"}, {NIL, "G2"}, {new_fixnum(100), "G100"}, {NIL, "G101"},
                    {t_prefix, "T102"}, {keyword_prefix, ":K103"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // NIL in the table means a call without arguments, not an argument of NIL.
        Node* args = c.arg ? new_cons(c.arg, NIL) : NIL;
        Node* s = call_gensym(args);
        EXPECT_EQ(name_of(s), c.name);
        EXPECT_NE(find_symbol(c.name), s) << "the result is not interned";
    }
    Node* keyword = call_gensym(NIL);
    EXPECT_EQ(name_of(keyword), ":K104");
    EXPECT_EQ(symbol_value(keyword), keyword) << "a colon prefix makes a self-evaluating symbol";
    Node* next = call_gensym(NIL);
    // Nothing else refers to this uninterned symbol, and intern_symbol allocates. If it were
    // collected, its node could be used again for the new symbol, and the two pointers would then
    // compare equal.
    ProtectScope keep_next(&next);
    EXPECT_NE(intern_symbol(":K105"), next) << "even with the same name, it is a new symbol";
}

TEST_F(GensymWorld, GensymCounterTakesTheLow16Bits) {
    struct Case { int32_t set; const char* first; const char* second; };
    // 70000 - 65536 = 4464, so the name starts from there. Counting on from 32767 wraps to -32768,
    // and a negative counter prints with its sign.
    for (const Case& c : {Case{70000, "G4464", "G4465"}, Case{32767, "G32767", "G-32768"},
                          Case{-1, "G-1", "G0"}}) {
        SCOPED_TRACE(c.set);
        Node* n = new_fixnum(c.set);
        Node* args = new_cons(n, NIL);
        EXPECT_EQ(name_of(call_gensym(args)), c.first);
        EXPECT_EQ(name_of(call_gensym(NIL)), c.second);
    }
}

TEST_F(GensymWorld, GensymPrefixIsCutToTheBuffer) {
    std::string long_prefix(150, 'P');
    Node* prefix = new_string(long_prefix.c_str());
    // A known counter fixes the digit expected after the prefix. Only the prefix is cut; the
    // number follows it whole.
    GensymCounter = 7;
    Node* args = new_cons(prefix, NIL);
    Node* s = call_gensym(args);
    EXPECT_EQ(name_of(s), std::string(GENSYM_PREFIX_MAX, 'P') + "7");
}

TEST_F(GensymWorld, GensymRejectsOtherArguments) {
    Node* args = new_cons(intern_symbol("NOT-A-PREFIX"), NIL);
    ProtectScope keep(&args);
    current_args = args;
    ContextFrame frame;
    begin_context(&frame, CTX_ERROR, NIL);
    volatile bool signalled = false;
    if (_setjmp(frame.resume) == 0)
        subr_gensym();
    else
        signalled = true;
    // Reached by the normal return and by the jump alike, so the frame, which is a local, does not
    // stay linked after the test ends.
    end_context(&frame);
    current_args = NIL;
    EXPECT_TRUE(signalled);
}

}  // namespace
