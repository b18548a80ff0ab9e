// A world comes back from its image whole: the canonical dump of the world a
// SAVE wrote is the dump of the world RESTORE rebuilds, for an image read from
// a file, one given as bytes, and one written into memory.
//
// A restore replaces the EvalStack, so no test holds a ProtectScope across one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"
#include "workspace/workspace.h"
#include "world_dump.h"

namespace {

// Evaluates every expression of the text; false when an error ended it.
bool evaluate(const std::string& text) {
    Node* input = intern_symbol("ROUND-TRIP-INPUT");
    set_symbol_value(input, new_unnamed_stream());
    for (char c : text) stream_putc(symbol_value(input), static_cast<unsigned char>(c));
    set_symbol_value(SymErrorOutput, NIL);
    volatile bool ok = true;
    ContextFrame frame;
    begin_context(&frame, CTX_ERROR, T);
    if (_setjmp(frame.resume) == 0) {
        Node* expr = NIL;
        ProtectScope keep(&expr);
        while (read_expr(symbol_value(input), &expr)) eval_form(expr);
    } else {
        ok = false;
    }
    end_context(&frame);
    set_symbol_value(input, NIL);
    return ok;
}

std::string read_file(const std::string& name) {
    std::string bytes;
    if (FILE* f = std::fopen(name.c_str(), "rb")) {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// A world of many shapes, and count strings of length bytes each.
std::string world_text(int count, int length) {
    std::string text =
        "(setq cycle (list 1 2 3)) (rplacd (cddr cycle) cycle)"
        "(setq shared (list \"s\") pair (cons shared shared))"
        "(defun f (a &optional (b 2 b-p) &rest r &key c &aux (e (+ a b))) (list a b b-p r c e))"
        "(defmacro m (x) `(list ,x ,x))"
        "(setq counter (let ((n 0)) (lambda () (setq n (+ n 1)))))"
        "(setq point (send class :new '(x y) '(made)))"
        "(send point :answer :isnew '(a b) '((setq x a y b) self))"
        "(setq p (send point :new 3 4.5))"
        "(putprop 'f 'red 'color)"
        "(setq v (vector 1000 -7 1.5 -0.0 1e300 #\\z \"text\" (make-array 3)))"
        "(setq deep nil) (dotimes (i 500) (setq deep (cons deep (rem i 7))))"
        "(setq big nil)"
        "(setq template \"" + std::string(length, 'x') + "\")";
    // Built by a loop: the text itself is a list of characters the collector walks.
    text += "(dotimes (i " + std::to_string(count) + ") (setq big (cons (subseq template 0 (- " +
            std::to_string(length) + " (rem i 3))) big)))";
    return text;
}

class WorldRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        init_system();
        char dir[] = "/tmp/klyve-roundtrip-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        std::remove((dir_ + "/w.wks").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

// The node section ends inside the reader's first piece (64 KiB) while the
// strings run past it; a larger world crosses the first piece in its records.
TEST_F(WorldRoundTrip, WorldsComeBackFromFilesAndFromMemory) {
    struct Case { const char* what; int count; int length; };
    for (const Case& c : {Case{"a small world", 10, 20},
                          Case{"strings past the first piece", 600, 80},
                          Case{"strings far past the first piece", 300, 3000},
                          Case{"records past the first piece", 3000, 6}}) {
        SCOPED_TRACE(c.what);
        init_system();
        ASSERT_TRUE(evaluate(world_text(c.count, c.length)));
        std::string file = dir_ + "/w.wks";
        ASSERT_TRUE(save_workspace(file.c_str()));
        std::string image = read_file(file);
        std::string before = world_dump();

        ASSERT_TRUE(restore_workspace(file.c_str()));
        EXPECT_EQ(world_dump(), before);
        ASSERT_TRUE(restore_workspace_bytes(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
        EXPECT_EQ(world_dump(), before);
        std::vector<uint8_t> bytes;
        save_workspace_bytes(&bytes);
        ASSERT_TRUE(restore_workspace_bytes(bytes.data(), bytes.size()));
        EXPECT_EQ(world_dump(), before);
        ASSERT_TRUE(evaluate("(setq after (list (f 1) (funcall counter) (m 2) (eq (car pair) (cdr pair))))"));
        EXPECT_NE(world_dump(), before) << "the dump sees a change";
    }
}

}  // namespace
