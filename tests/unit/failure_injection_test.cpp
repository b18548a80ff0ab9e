// failure_injection_test.cpp: memory refused at every turn, since a refusal can
// come at any allocation and each must leave a sound world. The memory manager
// counts its Segment and block allocations and can make them fail from the n-th
// one on; each test counts the allocations an operation makes (a RESTORE, a
// SAVE, a READ of a large form, a few whole programs), then runs it again for
// every Segment allocation and a sample of the block allocations, failing from
// there on. Every run must end in the error that refused memory gives ("insufficient
// node space" and the like, or success when what is free suffices), leave a heap
// in which every node in use refers only to nodes in use, and leave a world that
// evaluates on as before.
#include <gtest/gtest.h>

#include "file_bytes.h"

#include <dirent.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "platform/files.h"
#include "printer/printer.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"
#include "toplevel/toplevel.h"
#include "workspace/workspace.h"

namespace {

// The collect-always build collects before every allocation: its programs are smaller.
constexpr int LARGE_FORM_ELEMENTS = GC_STRESS ? 1500 : 40000;
constexpr int BLOCK_SAMPLES = GC_STRESS ? 6 : 40;

std::string TempDir;

std::string in_temp(const std::string& name) { return TempDir + "/" + name; }

void fresh_world() {
    fail_allocations_from(SEGMENT_ALLOCATION, 0);
    fail_allocations_from(BLOCK_ALLOCATION, 0);
    init_system();
}

class RefusedMemory : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/klyve-injection-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        TempDir = dir;
        fresh_world();
    }
    void TearDown() override {
        fail_allocations_from(SEGMENT_ALLOCATION, 0);
        fail_allocations_from(BLOCK_ALLOCATION, 0);
        set_block_budget(0);
        if (DIR* dir = opendir(TempDir.c_str())) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.') std::remove((TempDir + "/" + entry->d_name).c_str());
            closedir(dir);
        }
        rmdir(TempDir.c_str());
    }
};

// Error reports go to a file: a report to a string stream would itself need the
// nodes that were refused.
std::string ReportFile;

void send_reports_to_file() {
    ReportFile = in_temp("reports.txt");
    Node* stream = new_file_stream(file_open(ReportFile.c_str(), "w"));
    set_symbol_value(SymErrorOutput, stream);
}

std::string take_reports() {
    Node* stream = symbol_value(SymErrorOutput);
    if (is_type(stream, FILE_STREAM)) {
        file_close(stream_file(stream));
        set_stream_file(stream, NO_FILE);
    }
    std::string text = read_file(ReportFile);
    send_reports_to_file();
    return text;
}

// Runs fn inside an error trap; false when an error ended it.
bool trapped(void (*fn)()) {
    volatile bool finished = false;
    ContextFrame frame;
    begin_context(&frame, CTX_ERROR | CTX_TOP_LEVEL, T);
    if (_setjmp(frame.resume) == 0) {
        fn();
        finished = true;
    }
    end_context(&frame);
    return finished;
}

// The program text evaluated by eval_program, read from a file stream: reading
// one allocates no node per character.
std::string ProgramPath;
Node* LastValue = NIL;

void eval_program() {
    Node* stream = NIL;
    Node* expr = NIL;
    ProtectScope keep(&stream, &expr);
    stream = new_file_stream(file_open(ProgramPath.c_str(), "r"));
    while (read_expr(stream, &expr)) LastValue = eval_form(expr);
    file_close(stream_file(stream));
    set_stream_file(stream, NO_FILE);
}

std::string printed(Node* value) {
    Node* out = NIL;
    ProtectScope keep(&value, &out);
    out = new_unnamed_stream();
    print_expr(out, value, true);
    std::string text;
    for (int c; (c = stream_getc(out)) >= 0;) text += static_cast<char>(c);
    return text;
}

// The value of the last expression of text, or "error" with the report.
std::string run(const std::string& text) {
    ProgramPath = in_temp("program.lsp");
    write_file(ProgramPath, text);
    LastValue = NIL;
    bool finished = trapped(eval_program);
    std::string value = finished ? printed(LastValue) : "";
    std::string reports = take_reports();
    return finished ? value : "error " + reports;
}

// After a collection every node in use is reachable, so it may refer only to
// nodes in use; the blocks of vectors and strings are there, and the FreeList
// holds as many nodes as FreeCount says.
std::string heap_fault() {
    collect_garbage();
    auto bad_ref = [](Node* n) { return n && (!heap_contains(n) || n->type == FREE); };
    int32_t free_nodes = 0;
    for (Node* n = FreeList; n; n = cdr(n)) free_nodes++;
    if (free_nodes != FreeCount) return "FreeCount is off";
    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        for (int i = 0; i < seg->count; i++) {
            Node* n = &seg->nodes[i];
            if (n->type == FREE) continue;
            if ((n->type == CONS || n->type == UNNAMED_STREAM) && (bad_ref(car(n)) || bad_ref(cdr(n))))
                return "a pair refers to a node not in use";
            if (vector_layout(n)) {
                if (vector_size(n) > 0 && !vector_data(n)) return "a vector without its block";
                for (int k = 0; k < vector_size(n); k++)
                    if (bad_ref(vector_ref(n, k))) return "a vector refers to a node not in use";
            }
            if (n->type == STRING && string_length(n) > 0 && !string_text(n)) return "a string without its text";
            if (n->type == SYMBOL && !stringp(symbol_pname(n))) return "a symbol without its name";
        }
    }
    return "";
}

// The errors memory refusal gives: a node, a vector or a string that cannot be had.
bool is_refusal(const std::string& outcome) {
    for (const char* message : {"error: insufficient node space\n", "error: insufficient vector space",
                                "error: insufficient string space"})
        if (outcome.rfind("error " + std::string(message), 0) == 0) return true;
    return false;
}

// The allocation numbers of a kind to fail from: every one up to count for
// Segments, a spread sample (the first and the last among them) for blocks.
std::vector<int64_t> failure_points(AllocationKind kind, int64_t count) {
    std::set<int64_t> points;
    if (count <= 0) return {};
    if (kind == SEGMENT_ALLOCATION) {
        for (int64_t n = 1; n <= count; n++) points.insert(n);
    } else {
        for (int i = 0; i < BLOCK_SAMPLES; i++) points.insert(1 + (count - 1) * i / (BLOCK_SAMPLES - 1));
    }
    return {points.begin(), points.end()};
}

// Runs text in a fresh world once to count its allocations, then once for each
// failure point of each kind, checking the outcome, the heap and the world.
void refuse_throughout(const std::string& setup, const std::string& text,
                       const std::string& expected) {
    fresh_world();
    send_reports_to_file();
    ASSERT_EQ(run(setup + "t"), "T");
    int64_t before[2] = {allocations_made(SEGMENT_ALLOCATION), allocations_made(BLOCK_ALLOCATION)};
    ASSERT_EQ(run(text), expected);
    int64_t counts[2] = {allocations_made(SEGMENT_ALLOCATION) - before[0],
                         allocations_made(BLOCK_ALLOCATION) - before[1]};
    for (AllocationKind kind : {SEGMENT_ALLOCATION, BLOCK_ALLOCATION}) {
        for (int64_t n : failure_points(kind, counts[kind])) {
            SCOPED_TRACE((kind == SEGMENT_ALLOCATION ? "Segment allocation " : "block allocation ") +
                         std::to_string(n) + " of " + std::to_string(counts[kind]));
            fresh_world();
            send_reports_to_file();
            ASSERT_EQ(run(setup + "t"), "T");
            fail_allocations_from(kind, n);
            std::string outcome = run(text);
            fail_allocations_from(kind, 0);
            EXPECT_TRUE(outcome == expected || is_refusal(outcome)) << outcome;
            EXPECT_EQ(heap_fault(), "");
            EXPECT_EQ(run("(+ 1 2)"), "3") << "the world evaluates on";
            EXPECT_EQ(run(text), expected) << "and runs the program again";
        }
    }
}

TEST_F(RefusedMemory, ReadingALargeForm) {
    std::string form = "(length '(";
    for (int i = 0; i < LARGE_FORM_ELEMENTS; i++) form += std::to_string(i % 1000) + " \"s\" ";
    form += "))";
    refuse_throughout("", form, std::to_string(2 * LARGE_FORM_ELEMENTS));
}

TEST_F(RefusedMemory, Programs) {
    struct Program { const char* setup; const char* text; const char* value; };
    const Program programs[] = {
        // Recursion over lists, strings and vectors.
        {"(defun build (n) (if (= n 0) nil (cons (list n (strcat \"n\" (subseq \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\" (rem n 26) (1+ (rem n 26)))) "
         "(make-array 3)) (build (- n 1)))))",
         "(length (build 300))", "300"},
        // Symbols made on the way, property lists.
        {"(defun tag (n) (dotimes (i n) (putprop (gensym) i 'index)) n)", "(tag 200)", "200"},
        // Classes and messages: instances are vectors.
        {"(setq account (send class :new '(owner balance)))"
         "(send account :answer :isnew '(who amount) '((setq owner who balance amount) self))"
         "(send account :answer :deposit '(n) '((setq balance (+ balance n))))"
         "(defun open-many (n) (let ((sum 0)) (dotimes (i n sum) (setq sum (+ sum (send (send account :new \"x\" i) :deposit 1))))))",
         "(open-many 150)", "11325"},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.text);
        refuse_throughout(p.setup, p.text, p.value);
    }
}

// A restore takes all the memory its heap needs before the running heap goes:
// refused anywhere, it answers false and leaves the world as it was.
TEST_F(RefusedMemory, RestoreLeavesTheWorldWhenRefused) {
    send_reports_to_file();
    ASSERT_EQ(run("(setq kept (list \"text\" (make-array 2) 'sym)) (save \"" + in_temp("w") + "\")"), "T");
    std::string image = in_temp("w.wks");
    int64_t before[2] = {allocations_made(SEGMENT_ALLOCATION), allocations_made(BLOCK_ALLOCATION)};
    ASSERT_TRUE(restore_workspace(image.c_str()));
    int64_t counts[2] = {allocations_made(SEGMENT_ALLOCATION) - before[0],
                         allocations_made(BLOCK_ALLOCATION) - before[1]};
    EXPECT_GT(counts[SEGMENT_ALLOCATION], 2);
    EXPECT_GT(counts[BLOCK_ALLOCATION], 100);
    for (AllocationKind kind : {SEGMENT_ALLOCATION, BLOCK_ALLOCATION}) {
        for (int64_t n : failure_points(kind, counts[kind])) {
            SCOPED_TRACE((kind == SEGMENT_ALLOCATION ? "Segment allocation " : "block allocation ") +
                         std::to_string(n));
            fresh_world();
            send_reports_to_file();
            ASSERT_EQ(run("(setq marker 'running)"), "RUNNING");
            Segment* segments = SegmentList;
            int32_t nodes = NodeCount;
            int32_t total = TotalBytes;
            fail_allocations_from(kind, n);
            EXPECT_FALSE(restore_workspace(image.c_str()));
            fail_allocations_from(kind, 0);
            EXPECT_TRUE(memory_reserve_held()) << "a refused restore leaves the reserve alone";
            EXPECT_EQ(SegmentList, segments);
            EXPECT_EQ(NodeCount, nodes);
            EXPECT_EQ(TotalBytes, total);
            EXPECT_EQ(heap_fault(), "");
            EXPECT_EQ(run("marker"), "RUNNING") << "the running world stays";
            EXPECT_TRUE(restore_workspace(image.c_str()));
            send_reports_to_file();
            EXPECT_EQ(run("kept"), "(\"text\" #(NIL NIL) SYM)") << "and restores once memory is there";
            EXPECT_EQ(heap_fault(), "");
        }
    }
}

// A full heap leaves the session working. The error is reported with the
// reserve in use, which then shows in the figures; forms run on it; a
// collection that frees enough takes it back, and the figures are as before; the
// world saves; and the next fill fails the same way, from the reserve held as
// free nodes this time. Four ways to run out: growth forbidden, Segments
// refused (a collection takes the reserve back without one), blocks refused
// (the reserve's block space serves blocks while it is in use; it is taken back
// once blocks can be had again) and the blocks' budget spent, by vectors or by
// strings (taken back once the collection leaves room in the budget).
TEST_F(RefusedMemory, FullHeapKeepsTheSession) {
    struct Case {
        const char* how;
        const char* setup;
        int refused_kind;    // -1: none
        size_t budget_room;  // the budget's room above the blocks in use after setup; 0: unchanged
        const char* fill;
        const char* error;
    };
    constexpr size_t ROOM = size_t(1) << 20;
    const Case cases[] = {
        {"growth forbidden", "(alloc 0)", -1, 0, "(loop (setq l (cons 1 l)))",
         "error error: insufficient node space\n"},
        {"Segments refused", "t", SEGMENT_ALLOCATION, 0, "(loop (setq l (cons 1 l)))",
         "error error: insufficient node space\n"},
        {"blocks refused", "t", BLOCK_ALLOCATION, 0, "(loop (setq l (cons (make-array 4) l)))",
         "error error: insufficient vector space - (MAKE-ARRAY 4)\n"},
        {"budget spent by vectors", "t", -1, ROOM, "(loop (setq l (cons (make-array 1000) l)))",
         "error error: insufficient vector space - (MAKE-ARRAY 1000)\n"},
        {"budget spent by strings", "(setq s \"xxxxxxxxxx\") (dotimes (i 8) (setq s (strcat s s)))", -1, ROOM,
         "(loop (setq l (cons (strcat s s) l)))", "error error: insufficient string space - (STRCAT S S)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        fresh_world();
        send_reports_to_file();
        // A heap a few Segments larger than a fresh one, as a session's would be.
        ASSERT_EQ(run("(expand 4) (setq l nil) " + std::string(c.setup) + " (gc) t"), "T");
        int32_t nodes = NodeCount;
        int32_t total = TotalBytes;
        size_t in_use = block_bytes_in_use();
        if (c.budget_room) set_block_budget(in_use + c.budget_room);
        for (int fill = 1; fill <= 2; fill++) {
            SCOPED_TRACE(fill == 1 ? "first fill" : "second fill");
            ASSERT_TRUE(memory_reserve_held());
            if (c.refused_kind >= 0) fail_allocations_from(AllocationKind(c.refused_kind), 1);
            EXPECT_EQ(run(c.fill), c.error);
            EXPECT_FALSE(memory_reserve_held());
            EXPECT_EQ(NodeCount, nodes + RESERVE_NODES) << "the reserve shows while it is in use";
            EXPECT_EQ(run("(+ 40 2)"), "42");
            EXPECT_EQ(run("(length (list (strcat \"new\" \"-text\") (make-array 3)))"), "2")
                << "nodes and blocks come from the reserve";
            EXPECT_EQ(run("(setq l nil)"), "NIL");
            if (c.refused_kind == BLOCK_ALLOCATION) fail_allocations_from(BLOCK_ALLOCATION, 0);
            EXPECT_EQ(run("(gc)"), "NIL");
            EXPECT_TRUE(memory_reserve_held()) << "taken back";
            EXPECT_EQ(NodeCount, nodes);
            EXPECT_NEAR(TotalBytes, total, 64) << "a few blocks of the forms since";
            EXPECT_NEAR(static_cast<double>(block_bytes_in_use()), static_cast<double>(in_use), 256)
                << "the blocks given back are no longer charged";
            EXPECT_EQ(run("(save \"" + in_temp("w") + "\")"), "T");
            EXPECT_EQ(run("(+ 40 2)"), "42");
            EXPECT_EQ(heap_fault(), "");
            fail_allocations_from(SEGMENT_ALLOCATION, 0);
            fail_allocations_from(BLOCK_ALLOCATION, 0);
        }
        set_block_budget(0);
    }
}

// The blocks of the world an image holds count against the budget as the new
// heap's own, without those of the running world it replaces: a world past the
// budget is refused as if its blocks were, and leaves the running one as it
// was; one within it comes back whole, however many blocks the running world
// holds.
TEST_F(RefusedMemory, RestorePastTheBudgetIsRefused) {
    send_reports_to_file();
    ASSERT_EQ(run("(setq kept (list (make-array 2000) (make-array 2000))) (gc) t"), "T");
    size_t saved_blocks = block_bytes_in_use();
    ASSERT_EQ(run("(save \"" + in_temp("w") + "\")"), "T");
    std::string image = in_temp("w.wks");
    fresh_world();
    send_reports_to_file();
    ASSERT_EQ(run("(setq marker 'running) (setq more (make-array 2000)) (gc) t"), "T");
    size_t running_blocks = block_bytes_in_use();
    // Between the two worlds: the image's blocks pass it, the running world's do not.
    set_block_budget(running_blocks + 4000);
    EXPECT_FALSE(restore_workspace(image.c_str()));
    EXPECT_TRUE(memory_reserve_held());
    EXPECT_EQ(block_bytes_in_use(), running_blocks);
    EXPECT_EQ(run("marker"), "RUNNING") << "the running world stays";
    // Above the image's blocks, below those of both worlds together.
    size_t budget = saved_blocks + 4000;
    ASSERT_GT(running_blocks + saved_blocks, budget);
    set_block_budget(budget);
    ASSERT_TRUE(restore_workspace(image.c_str()));
    send_reports_to_file();
    EXPECT_EQ(run("(length (cadr kept))"), "2000") << "and comes back within the budget";
    EXPECT_LE(block_bytes_in_use(), budget);
    EXPECT_EQ(heap_fault(), "");
}

// Spent before it is taken back, the reserve ends the process with "insufficient
// memory": a second fill with nothing freed in between.
jmp_buf FatalLanding;
std::string FatalMessage;

[[noreturn]] void land_fatal(const char* message) {
    FatalMessage = message;
    _longjmp(FatalLanding, 1);
}

TEST_F(RefusedMemory, SpentReserveEndsTheProcess) {
    send_reports_to_file();
    const std::string fill = "(loop (setq l (cons 1 l)))";
    ASSERT_EQ(run("(setq l nil) (alloc 0) t"), "T");
    ASSERT_EQ(run(fill), "error error: insufficient node space\n");
    FatalMessage = "";
    set_fatal_error_handler(land_fatal);
    if (_setjmp(FatalLanding) == 0) {
        run(fill);
        ADD_FAILURE() << "the second fill returned";
    }
    set_fatal_error_handler(nullptr);
    CurrentContext = nullptr;
    EXPECT_EQ(FatalMessage, "insufficient memory");
    fresh_world();
}

// A SAVE allocates next to nothing; refused, the old file stays whole.
TEST_F(RefusedMemory, SaveKeepsTheOldFileWhenRefused) {
    send_reports_to_file();
    std::string name = in_temp("s");
    ASSERT_EQ(run("(setq kept 'old) (save \"" + name + "\")"), "T");
    for (AllocationKind kind : {SEGMENT_ALLOCATION, BLOCK_ALLOCATION}) {
        std::string old_bytes = read_file(name + ".wks");
        fail_allocations_from(kind, 1);
        std::string outcome = run("(save \"" + name + "\")");
        fail_allocations_from(kind, 0);
        EXPECT_TRUE(outcome == "T" || is_refusal(outcome)) << outcome;
        if (outcome != "T") {
            EXPECT_TRUE(read_file(name + ".wks") == old_bytes) << "the old file changed";
        }
        EXPECT_EQ(heap_fault(), "");
    }
}

}  // namespace
