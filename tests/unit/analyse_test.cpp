// The analysis of closure bodies shows what the plain evaluator shows: each
// program of the table runs in a fresh world with analysis off and on, and the
// two runs must print the same text (values, output, error reports, break loops,
// traces, hook output) and poll the keyboard the same number of times.
#include <gtest/gtest.h>

#include <cctype>
#include <csetjmp>
#include <ostream>
#include <string>
#include <vector>

#include "eval/analyse.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "printer/printer.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"
#include "workspace/workspace.h"
#include "world_dump.h"

namespace {

// The console functions below take no context argument, so what they share with run() sits at file
// level. run() resets it before each program, and the Session it returns carries a copy of this
// text, so the next run can clear it.
std::string Output;
std::string Keys;   // what the break loops read
// Index of the next unread byte of Keys. It advances across all the break loops of one program, so
// a second loop goes on where the first stopped reading.
size_t KeyPos = 0;
long Polls = 0;

// The cast keeps a byte above 127 from turning into a negative code. Past the end of Keys a loop
// gets KEY_END, so one that wants more input than the case supplies sees the end of input instead
// of waiting.
int next_key() { return KeyPos < Keys.size() ? static_cast<unsigned char>(Keys[KeyPos++]) : KEY_END; }
// The time limit is ignored because the script has no pauses: the next key is there at once or the
// input has ended.
int next_key_within(int) { return next_key(); }
// Reports that no key is waiting, so a poll leaves no trace in the program's output and the count
// is its only effect. A different count between the two runs therefore means that the evaluators
// poll at different steps.
int count_poll() {
    Polls++;
    return KEY_NONE;
}
void keep_char(int c) { Output.push_back(static_cast<char>(c)); }
// Stands in for the function that drops waiting keys. Error reports and break loops ask for that
// drop; doing nothing here leaves KeyPos alone, so the keys scripted for a later break loop
// survive an earlier error.
void nothing() {}

// Stream and Ended are globals rather than locals of run() because they must keep their values
// when an error jumps back to the _setjmp there; a local changed after _setjmp has no reliable
// value after the jump.
Node* Stream = NIL;
bool Ended = false;

// One variable holds first the form and then its result, so a single ProtectScope keeps the form
// reachable while it is evaluated and the result while it is printed, whichever step collects.
void read_eval_print_one() {
    Node* value = NIL;
    ProtectScope keep(&value);
    if (!read_expr(Stream, &value)) {
        // The end of the program is told only through this flag. Nothing is printed for it, so the
        // output holds just what the forms produced.
        Ended = true;
        return;
    }
    value = eval_form(value);
    stdout_print(value);
    stdout_putstr("\n");
}

struct Session {
    std::string text;
    long polls;
};

// The program's forms, each read, evaluated and printed in a trap that prints
// the error that ends it, as the top level does.
Session run(const char* program, const char* keys, bool analysed) {
    // Building a new world here drops the functions, variables and altered bodies of the previous
    // run, so the second run of a program starts from the definitions the first one started from.
    init_system();
    ConsoleKeys saved = RawConsole;
    // The last two fields give no screen width and turn line editing off. Keys is thus read like
    // piped input: a line feed ends each line, and what the break loops read is not echoed into
    // Output.
    RawConsole = {next_key, next_key_within, count_poll, keep_char, nothing, nullptr, false};
    console_flush();
    console_discard_input();
    // Cleared after the flush, as the counters are, so that anything the flush writes or polls is
    // not charged to the program.
    Output.clear();
    Keys = keys;
    KeyPos = 0;
    Polls = 0;
    set_analysis(analysed);
    // The scope is opened before the stream is made. Nothing else here refers to the stream, and
    // it must outlast every collection until the last form has been read.
    ProtectScope keep(&Stream);
    Stream = new_text_stream(program);
    Ended = false;
    // Each form takes one step, including one that ends in an error. The bound ends a run whose
    // stream does not come to its end; the programs here have far fewer than 200 forms.
    for (int steps = 0; !Ended && steps < 200; steps++) {
        ContextFrame frame;
        // The frame accepts errors and the jumps to the top level, a break level, a cleanup or the
        // continue point, so (top-level) typed in a break loop lands here and not outside the
        // test.
        begin_context(&frame, CTX_ERROR | CTX_TOP_LEVEL | CTX_BREAK_LEVEL | CTX_CLEANUP | CTX_CONTINUE, T);
        // A jump returns here with a nonzero value and skips the call, which gives up the rest of
        // that form only. The reader is already past it, so after (e1 'a) fails the next step
        // reads the defun of e2.
        if (_setjmp(frame.resume) == 0) read_eval_print_one();
        end_context(&frame);
        // Some programs set *evalhook* and leave it set. Without this reset the hook left by (bh)
        // would also run on the defun of th that follows it. *TRACELIST* is not reset, so a
        // program that sets it clears it itself.
        set_symbol_value(SymEvalHook, NIL);
    }
    // Drops the reference into this world before another is built: the next run protects this
    // variable before it assigns a new stream to it.
    Stream = NIL;
    // Done while the scripted functions are still installed, so whatever it reads or writes
    // touches only Keys and Output.
    console_flush();
    RawConsole = saved;
    // Leaves analysis on whichever way the program ran, so a plain run does not change the setting
    // for the code after it.
    set_analysis(true);
    return {Output, Polls};
}

struct Case {
    const char* name;
    const char* program;
    const char* keys;        // typed at the break loops
    const char* contains;    // a line the output must hold, or nullptr
};

// Many programs edit a function through get-lambda-expression, whose list is (lambda args
// body...): cddr is the body and caddr its first form. In the first case the rplacd hangs (list
// 'cut n) after the setq. The running call is already past that cell, so it still reaches (list
// 'after n) and gives (AFTER 1). The second call makes n 2, follows the new link and gives (CUT
// 2). An analysis that kept the old body would differ there.
const Case CASES[] = {
    {"changed while running",
     "(defun g () (setq n (+ n 1)) (rplacd (cddr (get-lambda-expression #'g)) '((list 'cut n))) (list 'after n))"
     "(setq n 0) (g) (g)",
     "", "(CUT 2)"},
    {"changed between calls",
     "(defun m (a b) (+ a b)) (m 1 2) (rplaca (caddr (get-lambda-expression #'m)) '-) (m 1 2)"
     "(defun k () (if t 'then 'else)) (k) (setf (nth 2 (caddr (get-lambda-expression #'k))) ''changed) (k)",
     "", "CHANGED"},
    {"argument list cut by an argument",
     "(defun c () (list 1 (progn (rplacd (cddr (caddr (get-lambda-expression #'c))) nil) 2) 3 4)) (c) (c)",
     "", "(1 2)"},
    {"test of a cond changes the clauses",
     "(defun d (x) (cond ((progn (setf (car (cadr (caddr (get-lambda-expression #'d)))) 'nil) x) 'a) (t 'b)))"
     "(d 1) (d 1)",
     "", nullptr},
    {"nconc onto a running body",
     "(defun h () (nconc (get-lambda-expression #'h) (list '(print 'more))) 'h) (h) (h)",
     "", "MORE"},
    {"redefinitions",
     "(defun two () 2) (defun use () (+ (two) 1)) (use) (defun two () 20) (use)"
     "(defun add (a b) (+ a b)) (add 1 2) (setf (symbol-function '+) #'*) (add 3 4)"
     "(defun k (x) (when x 'yes)) (k 1) (defmacro when (c &rest b) (list 'if c ''macro-when nil)) (k 1)",
     "", "MACRO-WHEN"},
    {"macros expanded at every evaluation",
     "(defmacro twice (x) (setq n (1+ n)) (list '* 2 x)) (defun tw (x) (twice x)) (setq n 0)"
     "(list (tw 1) (tw 2) n)",
     "", "(2 4 2)"},
    {"lexical functions",
     "(defun a1 () 'global) (defun b1 () (a1)) (flet ((a1 () 'local)) (list (a1) (b1)))"
     "(labels ((ev (n) (if (= n 0) t (od (- n 1)))) (od (n) (if (= n 0) nil (ev (- n 1))))) (ev 11))",
     "", "(LOCAL GLOBAL)"},
    {"a hook set by the body",
     "(defun hook (form env) (print form) (evalhook form #'hook nil env))"
     "(defun inner () (setq *evalhook* #'hook)) (defun outer (x) (inner) (list x (+ 1 2)))"
     "(outer 'a)",
     "", "(+ 1 2)"},
    {"tracing set by the body",
     "(defun fib (n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))"
     "(defun tr () (setq *tracelist* '(fib +)) (fib 3)) (tr) (setq *tracelist* nil)",
     "", "Exiting: +, Value: 2"},
    {"errors and culprits",
     "(defun e1 (x) (+ 1 x)) (e1 'a) (defun e2 (x) (car x)) (e2 5) (defun e3 (x) (e1 x x)) (e3 1)"
     "(defun e4 (x) (1+ x)) (e4 2147483647) (e4 \"s\") (defun e5 (x) (- x 1.5)) (e5 3)"
     "(defun e6 () (undefined-fn 1)) (e6)",
     "", "error: too many arguments - (E1 X X)"},
    {"named calls: their blocks, argument counts and environments",
     "(defun p (x) (if x (p (return-from p 'from-argument)) 'none)) (p t) (p nil)"
     "(defun q (a b) (list a (return-from q (list b a)) 'not-here)) (q 1 2)"
     "(defun deep (n) (if (= n 0) (return-from deep 'bottom) (list (deep (- n 1))))) (deep 3)"
     "(defun two (a b) (list a b)) (defun few () (two 1)) (few) (defun many () (two 1 2 3)) (many)"
     "(defun mk (x) (lambda () x)) (defun use-mk (y) (list (funcall (mk (+ y 1))) y)) (use-mk 1)"
     "(defun sq (x) (* x x)) (defun sum-sq (a b) (+ (sq a) (sq b))) (list (sum-sq 3 4) (sum-sq 1 2))",
     "", "(2 1)"},
    {"return-from finds its block dynamically",
     "(defun h (&optional (y (return-from g 'left-g))) y) (defun g () (list (h) 'after)) (g)",
     "", "LEFT-G"},
    {"break loops see the body's variables",
     "(setq *breakenable* t) (defun ub (x) (list unbound-x x 'after)) (ub 1)"
     "(defun br (x) (break) (list x 'continued)) (br 7) (defun bt (n) (if (= n 0) (car n) (list (bt (- n 1))))) (bt 2)",
     "(setq unbound-x 5)\n(continue)\n(setq x 8)\n(continue)\n(baktrace)\n(top-level)\n", "(8 CONTINUED)"},
    {"loops, their exits and their variables",
     "(defun a (n) (let ((s 0)) (dotimes (i n s) (setq s (+ s i))))) (a 10)"
     "(defun c (n) (do ((i 0 (1+ i)) (j 0 i)) ((= i n) (list i j)))) (c 3)"
     "(defun c* (n) (do* ((i 0 (1+ i)) (j 0 i)) ((= i n) (list i j)))) (c* 3)"
     "(defun e () (dotimes (i 4) (if (= i 2) (go out)) (print i) out (print 'tag))) (e)"
     "(defun f () (dolist (x '(1 2 3)) (when (= x 2) (return (list 'early x))))) (f)"
     "(defun d (n) (let ((i 0)) (loop (setq i (1+ i)) (if (> i n) (return i))))) (d 3)"
     "(defun h () (let ((x 5)) (dolist (x '(1 2)) (return)) x)) (h)"
     "(defun cl () (let ((fs nil)) (dotimes (i 3) (setq fs (cons (lambda () i) fs))) (mapcar #'funcall fs))) (cl)",
     "", "(3 2)"},
    {"a pass does not see a statement hung after the one it runs",
     "(defun k () (dotimes (i 3) (print i) (rplacd (cdddr (caddr (get-lambda-expression #'k))) '((print 'new))))) (k)"
     "(defun lp () (let ((n 0)) (loop (setq n (1+ n)) (if (> n 2) (return n))"
     " (rplacd (cdddr (caddr (caddr (get-lambda-expression #'lp)))) '((print 'hung)))))) (lp)"
     "(defun an (x) (and (progn (rplacd (cdr (caddr (get-lambda-expression #'an))) '(nil)) x) 'second)) (an 1) (an 1)",
     "", "NEW"},
    {"blocks, catchers, tag bodies and progs",
     "(defun b1 (x) (block out (if x (return-from out 'early)) 'late)) (list (b1 t) (b1 nil))"
     "(defun b2 () (block nil (return 'nil-block))) (b2)"
     "(defun c1 (x) (catch 'tag (if x (throw 'tag 'thrown)) 'normal)) (list (c1 t) (c1 nil))"
     "(defun c3 (tg) (throw tg (list 'from tg))) (defun c2 (tg) (catch tg (c3 tg) 'not)) (c2 'k)"
     "(defun t1 (n) (let ((acc nil)) (tagbody top (if (= n 0) (go done)) (setq acc (cons n acc))"
     " (setq n (- n 1)) (go top) done) acc)) (t1 3)"
     "(defun t2 (l) (let ((c 0)) (tagbody next (if (null l) (go end)) (dolist (y l) (if (> y 2)"
     " (progn (setq l (cdr l)) (go next))) (setq c (1+ c))) (setq l (cdr l)) (go next) end) c)) (t2 '(1 2 3 4))"
     "(defun p1 (n) (prog ((s 0) (i 0)) again (if (> i n) (return s)) (setq s (+ s i)) (setq i (1+ i)) (go again)))"
     "(p1 200)"
     "(defun p2 () (prog* ((a 1) (b (+ a 1))) (return (list a b)))) (p2) (defun p3 () (prog (x) (setq x 1))) (p3)"
     "(defun p4 (n) (prog ((k (lambda () n))) (return (funcall k)))) (p4 'closed)"
     "(defun e1 () (block 5 'x)) (e1) (defun e2 () (catch)) (e2) (defun e3 () (prog ((x)) x)) (e3)"
     "(defun e4 () (tagbody (go missing))) (e4) (defun e5 () (catch 'a (throw 'b 1))) (e5)"
     "(defun e6 () (block a (return-from b 1))) (e6) (defun e7 (x) (block a (car x))) (e7 'sym)"
     "(defun e8 () (prog (x) (go nowhere))) (e8)",
     "", "(EARLY LATE)"},
    {"blocks and tag bodies changed while running, and hooks inside them",
     "(defun cb () (block b (rplacd (cddr (caddr (get-lambda-expression #'cb))) '((list 'replaced)))"
     " (list 'original))) (cb) (cb)"
     "(defun cc () (catch 'c (rplacd (cddr (caddr (get-lambda-expression #'cc))) '((list 'new-catch)))"
     " (list 'old-catch))) (cc) (cc)"
     "(defun ct () (let ((n 0)) (tagbody top (setq n (1+ n)) (if (= n 2) (rplaca (cddddr (caddr (caddr"
     " (get-lambda-expression #'ct)))) '(setq n 100))) (if (< n 3) (go top))) n)) (ct) (ct)"
     "(defun hk (form env) (print form) (evalhook form #'hk nil env))"
     "(defun bh () (block z (setq *evalhook* #'hk) (list 1 2))) (bh)"
     "(defun th () (tagbody (setq *tracelist* '(car)) (car '(1)) (setq *tracelist* nil))) (th)",
     "", "REPLACED"},
    {"unwind-protect, prog1 and prog2",
     "(setq log nil) (defun note (x) (setq log (cons x log)))"
     "(defun u1 () (unwind-protect (list 'body) (note 'c1) (note 'c2))) (list (u1) log)"
     "(defun u2 () (catch 'out (unwind-protect (throw 'out 'thrown) (note 'c3)))) (list (u2) log)"
     "(defun u3 () (block b (unwind-protect (return-from b 'left) (note 'c4)))) (list (u3) log)"
     "(defun u4 () (dotimes (i 3) (unwind-protect (if (= i 1) (return i)) (note i)))) (list (u4) log)"
     "(defun u5 () (unwind-protect (car 'x) (note 'after-error))) (u5) log"
     "(defun u6 () (unwind-protect 'v (rplaca (cdddr (caddr (get-lambda-expression #'u6))) '(note 'swapped))"
     " (note 'first-cleanup))) (u6) (u6) log"
     "(defun q1 (x) (prog1 x (note 'p1) (setq x 'changed))) (q1 'kept) (defun q0 () (prog1)) (q0)"
     "(defun q2 (x) (prog2 (note 'a) x (setq x 'changed) (note 'b))) (q2 'second) (defun q3 () (prog2 'only)) (q3)"
     "(defun q4 () (prog2 (rplaca (cddr (caddr (get-lambda-expression #'q4))) ''new-second) 'old-second)) (q4) (q4)"
     "(defun q5 () (prog1 (rplacd (cdr (caddr (get-lambda-expression #'q5))) '((note 'hung))) (note 'lost))) (q5) log",
     "", "NEW-SECOND"},
    {"eval sees the caller's variables",
     "(defun ev (x) (let ((y 2)) (eval '(list x y)))) (ev 1)", "", "(1 2)"},
    {"the poll counts evaluations",
     "(defun count-down (n) (if (= n 0) 'done (count-down (1- n)))) (count-down 1000)"
     "(defun sum-down (n acc) (if (zerop n) acc (sum-down (- n 1) (+ acc n)))) (sum-down 999 0)"
     "(defun loop-down (n) (loop (if (= n 0) (return 'done)) (setq n (- n 1)))) (loop-down 500)",
     "", "DONE"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failure messages then show the case's name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Needs no SetUp, because run() builds the world and installs the console itself.
class AnalysisMatchesPlain : public ::testing::TestWithParam<Case> {};

TEST_P(AnalysisMatchesPlain, SameOutputSamePolls) {
    const Case& c = GetParam();
    // The plain run is the reference, and both runs get the same keys.
    Session plain = run(c.program, c.keys, false);
    Session analysed = run(c.program, c.keys, true);
    EXPECT_EQ(analysed.text, plain.text);
    EXPECT_EQ(analysed.polls, plain.polls) << "the keyboard polls";
    // Equal texts alone would also pass if both runs failed in the same way, so this shows that
    // the program got as far as it should. The search accepts the text anywhere in the output, and
    // looking in the plain run is enough because the other was compared with it above.
    if (c.contains) {
        EXPECT_NE(plain.text.find(c.contains), std::string::npos) << plain.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, AnalysisMatchesPlain, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants them distinct, so two case names must not differ in
                             // punctuation alone. "unwind-protect, prog1 and prog2" becomes
                             // "unwind_protect__prog1_and_prog2".
                             std::string name;
                             for (const char* p = info.param.name; *p; p++)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });


// What an analysis keeps is no part of the world: after the same program, run
// with analysis off and on, SAVE writes an image of the same world, and the
// world read back from it is the same (as the canonical dump shows it).
TEST(AnalysisAndWorkspace, TheImageHoldsTheSameWorldWithAnalysisOffAndOn) {
    // Each function is called as well as defined, so in the analysed pass the world is saved after
    // its bodies have run under analysis: recursion, dotimes and do.
    const char* program =
        "(defun fib (n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2))))) (fib 12)"
        "(defun loopy (n) (let ((s nil)) (dotimes (i n s) (setq s (cons i s))))) (loopy 30)"
        "(defun walk (l) (do ((l l (cdr l)) (n 0 (1+ n))) ((null l) n))) (walk (loopy 20))";
    // The first world a process builds differs from later ones in one symbol's
    // property list, whatever the evaluator: the worlds compared are the second
    // and the third.
    run(program, "", false);
    std::string worlds[2];
    for (int analysed = 0; analysed < 2; analysed++) {
        run(program, "", analysed == 1);
        // Taken before the save, which may collect and run *GC-HOOK*, so the later comparison
        // covers the effects of saving as well as those of restoring.
        std::string before = world_dump();
        std::vector<uint8_t> image;
        save_workspace_bytes(&image);
        // Must stop the test on failure: a refused restore leaves the heap as it was, and the dump
        // below would then match without anything having been read back. Going on after success is
        // possible because run() has closed its frames and scopes, and only strings and bytes are
        // held here, no nodes.
        ASSERT_TRUE(restore_workspace_bytes(image.data(), image.size()));
        worlds[analysed] = world_dump();
        EXPECT_EQ(worlds[analysed], before);
    }
    // The dumps are compared and not the two images, since an image records node positions, which
    // may differ between equal worlds.
    EXPECT_EQ(worlds[1], worlds[0]);
}

}  // namespace
