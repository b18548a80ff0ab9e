// Workspace files: what a save and restore keeps (cycles, sharing, closures and
// their environments, built-ins, streams), the bytes of the records, the state a
// restore resets, the default Workspace at start-up, and the files the reader
// refuses, leaving the running heap exactly as it was.
//
// A restore replaces the EvalStack, so no test holds a ProtectScope across one.
#include <gtest/gtest.h>

#include "file_bytes.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "printer/printer.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"
#include "workspace/workspace.h"

namespace {

// Saves the running world to files in a fresh temporary directory, changes or damages something,
// restores, and compares printed values, node states or counters. Most values are made and read
// back by evaluating text, with input and error reports held in string streams under two interned
// symbols. For the file format there is a small independent parser, which finds where each record
// and its data lie, so that tests can patch a chosen byte and expect a refusal. A successful
// restore replaces the heap, so nodes have to be looked up again by name afterwards.
std::string TempDir;

class WorkspaceWorld : public ::testing::Test {
protected:
    void SetUp() override {
        init_system();
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/klyve-workspace-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        TempDir = dir;
    }
    void TearDown() override {
        if (DIR* dir = opendir(TempDir.c_str())) {
            // Files go one at a time because rmdir takes only an empty directory. Skipping names
            // with a leading dot keeps "." and ".." out.
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.') std::remove((TempDir + "/" + entry->d_name).c_str());
            closedir(dir);
        }
        rmdir(TempDir.c_str());
    }
};

std::string in_temp(const std::string& name) { return TempDir + "/" + name; }

bool file_exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

std::vector<std::string> directory_entries(const std::string& name) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(name.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    // readdir gives no fixed order, so the names are sorted to make comparison with a literal list
    // possible.
    std::sort(names.begin(), names.end());
    return names;
}

// Counts the entries of /proc/self/fd, or answers -1 where that directory cannot be opened. The
// tests compare counts taken before and after an action, not absolute numbers.
int open_descriptor_count() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') n++;
    closedir(dir);
    // With descriptors 0, 1 and 2 open, the listing shows four entries, and the answer is 3.
    return n - 1;   // the directory stream itself
}

std::string drain(Node* stream) {
    std::string text;
    // Reading takes the characters out of the stream, so a second drain would find nothing. c is
    // an int so that the negative end mark stays distinct from a character.
    for (int c; (c = stream_getc(stream)) >= 0;) text += static_cast<char>(c);
    return text;
}

std::string printed(Node* value) {
    Node* out = NIL;
    // Making the stream and printing can both allocate, so the caller's value is held here too,
    // and callers may pass one that nothing else holds.
    ProtectScope keep(&value, &out);
    out = new_unnamed_stream();
    print_expr(out, value, true);
    return drain(out);
}

// Evaluates every expression of text in turn and answers the printed value of
// the last; an error answers its report instead. Input and reports go through
// string streams held by symbols, so collections keep them.
std::string eval_text(const char* text) {
    Node* input = intern_symbol("WORKSPACE-TEST-INPUT");
    // The stream goes straight into an interned symbol, so it is reachable before the first
    // character is put.
    set_symbol_value(input, new_unnamed_stream());
    for (const char* p = text; *p; p++) stream_putc(symbol_value(input), static_cast<unsigned char>(*p));
    Node* errors = intern_symbol("WORKSPACE-TEST-ERRORS");
    set_symbol_value(errors, new_unnamed_stream());
    // The redirection outlasts this call: error output stays on this stream until the symbol is
    // set again or a restore brings in a fresh console stream.
    set_symbol_value(SymErrorOutput, symbol_value(errors));
    Node* value = NIL;
    volatile bool failed = false;
    {
        ProtectScope keep(&value);
        ContextFrame frame;
        begin_context(&frame, CTX_ERROR, T);
        if (_setjmp(frame.resume) == 0) {
            Node* expr = NIL;
            ProtectScope keep_expr(&expr);
            while (read_expr(symbol_value(input), &expr)) value = eval_form(expr);
        } else {
            failed = true;
        }
        // Normal end and error both arrive here, so the local frame is unlinked before its block
        // is left.
        end_context(&frame);
    }
    // After an error the values computed so far are dropped. The report keeps its newline, which
    // is why expected reports end in one.
    if (failed) return drain(symbol_value(errors));
    return printed(value);
}

// The report of an error fn signals, "" when it returns normally.
std::string error_report(void (*fn)()) {
    // fn takes no arguments, so whatever it needs has to be put in a global first, as the bad
    // pointer test does with its file name.
    Node* errors = intern_symbol("WORKSPACE-TEST-ERRORS");
    set_symbol_value(errors, new_unnamed_stream());
    set_symbol_value(SymErrorOutput, symbol_value(errors));
    volatile bool failed = false;
    {
        ContextFrame frame;
        begin_context(&frame, CTX_ERROR, T);
        if (_setjmp(frame.resume) == 0)
            fn();
        else
            failed = true;
        end_context(&frame);
    }
    return failed ? drain(symbol_value(errors)) : std::string();
}

// The sections of an image: each record's file position and the position of its
// elements or text, by node offset, and where the data section begins.
struct RecordMap {
    // Positions are those of the tag byte, so a record's payload begins one further on.
    std::map<uint32_t, size_t> at;
    std::map<uint32_t, size_t> data_at;
    // This is the position just past the five-byte terminator, so data_start - 5 is where the
    // terminator begins.
    size_t data_start = 0;
};

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    // Goes from the highest byte down. The cast stops bytes from 0x80 up from spreading their
    // sign: 84 03 00 00 gives 0x384 = 900.
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

void set_le32(std::string* bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
}

// Parses an image without using the workspace code, so it checks the format independently. After
// the four header bytes come records of nine bytes, a tag and eight bytes of payload, each for the
// node two offsets after the last. A zero tag instead starts a five-byte jump that sets the offset
// of the next record, and a jump to 0 ends the records.
RecordMap map_records(const std::string& bytes) {
    RecordMap map;
    // Offset 0 stands for NIL, so the first node has offset 2.
    uint32_t current = 2;
    size_t at = 4;
    while (at < bytes.size()) {
        if (bytes[at] == 0) {
            uint32_t offset = le32(bytes, at + 1);
            at += 5;
            if (offset == 0) break;
            current = offset;
        } else {
            map.at[current] = at;
            current += 2;
            at += 9;
        }
    }
    map.data_start = at;
    // The data section has no index: each block's place follows from the sizes before it. The map
    // goes through the records by rising offset, which has to be their order in the file.
    for (const auto& [offset, record] : map.at) {
        int tag = bytes[record];
        // The size is 16 bits, low byte first. Vector kinds take four bytes per element and
        // strings one per character, NUL included, so "shared" takes 7.
        size_t size = static_cast<unsigned char>(bytes[record + 1]) |
                      static_cast<unsigned char>(bytes[record + 2]) << 8;
        if (tag == SYMBOL || tag == OBJECT || tag == ARRAY || tag == CLOSURE) {
            map.data_at[offset] = at;
            at += 4 * size;
        } else if (tag == STRING) {
            map.data_at[offset] = at;
            at += size;
        }
    }
    return map;
}

// The first cell of the first bucket of the Obarray that is not empty.
uint32_t first_bucket_cell(const std::string& bytes, const RecordMap& map, uint32_t obarray_symbol) {
    // The header's symbol leads to the table through its value slot, and the table's elements are
    // the buckets. An element of 0 is NIL, an empty bucket.
    uint32_t table = le32(bytes, map.data_at.at(obarray_symbol) + 4 * SYM_VALUE);
    for (int i = 0; i < OBARRAY_SIZE; i++)
        if (uint32_t cell = le32(bytes, map.data_at.at(table) + 4 * i)) return cell;
    return 0;
}

// The first FREE node after the preset Segments, as an offset: an image names it
// in no record.
uint32_t first_free_offset() {
    // The offset advances through the preset Segments as well, since offsets number the nodes of
    // all Segments in turn. The 640 presets take offsets 2 to 1280, so the lowest possible answer
    // is 1282.
    uint32_t offset = 2;
    for (Segment* seg = SegmentList; seg; seg = seg->next)
        for (int i = 0; i < seg->count; i++, offset += 2)
            if (seg != FixnumSegment && seg != CharSegment && seg->nodes[i].type == FREE) return offset;
    return 0;
}

TEST_F(WorkspaceWorld, ValuesSurviveWithSharingCyclesAndClosures) {
    std::string file = in_temp("world");
    const char* setup =
        "(setq cycle (list 1 2 3))"
        "(rplacd (cddr cycle) cycle)"
        "(setq s1 \"shared\")"
        "(setq s2 s1)"
        "(defun sq (n) (* n n))"
        "(setq counter (let ((n 0)) (lambda () (setq n (+ n 1)))))"
        "(funcall counter)"
        "(setf (get 'k 'color) 'red)"
        "(setq v (vector 1000 \"two\" 3.5 -7 #\\z))"
        "(setq big 123456789)"
        "nil";
    // The counter is called once here, so the image holds it at 1. After the save it is called
    // again and gives 2, yet the restored closure must give 2 once more, then 3.
    ASSERT_EQ(eval_text(setup), "NIL");
    ASSERT_TRUE(save_workspace(file.c_str()));
    EXPECT_TRUE(file_exists(file + ".wks"));
    // Overwrites what was saved, so the values checked below can only come from the file.
    ASSERT_EQ(eval_text("(setq cycle 0 s1 0 big 0)(defun sq (n) n)(funcall counter)"), "2");
    ASSERT_TRUE(restore_workspace(file.c_str()));

    struct Case { const char* expr; const char* value; };
    // The list of three is closed on itself, so its third cdr is the list again. It is checked by
    // position, and its fourth element is the first.
    for (const Case& c : {Case{"(eq (cdddr cycle) cycle)", "T"},
                          Case{"(list (car cycle) (cadr cycle) (caddr cycle) (cadddr cycle))", "(1 2 3 1)"},
                          Case{"(eq s1 s2)", "T"},
                          Case{"s1", "\"shared\""},
                          Case{"(sq 12)", "144"},
                          Case{"(funcall counter)", "2"},
                          Case{"(funcall counter)", "3"},
                          Case{"(get 'k 'color)", "RED"},
                          Case{"v", "#(1000 \"two\" 3.5 -7 #\\z)"},
                          Case{"big", "123456789"},
                          Case{"(if (eq 'a 'a) (car '(x y)) 'no)", "X"},
                          Case{"(intern \"NEW-AFTER-RESTORE\")", "NEW-AFTER-RESTORE"}}) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval_text(c.expr), c.value);
    }
}

TEST_F(WorkspaceWorld, BuiltinsComeBackByTablePosition) {
    std::string file = in_temp("builtins.wks");
    ASSERT_TRUE(save_workspace(file.c_str()));
    ASSERT_TRUE(restore_workspace(file.c_str()));
    // The table ends at an entry without a function. Entries without a name are skipped, but they
    // still take up an index, which is why i is compared as it stands.
    for (int i = 0; BuiltinTable[i].function; i++) {
        if (!BuiltinTable[i].name) continue;
        SCOPED_TRACE(BuiltinTable[i].name);
        Node* fun = symbol_function(intern_symbol(BuiltinTable[i].name));
        ASSERT_TRUE(is_type(fun, BuiltinTable[i].kind));
        EXPECT_EQ(subr_index(fun), i);
        EXPECT_EQ(subr_function(fun), BuiltinTable[i].function);
    }
}

TEST_F(WorkspaceWorld, RecordsHoldNodeOffsetsAndLittleEndianPayloads) {
    std::string file = in_temp("records.wks");
    ASSERT_EQ(eval_text("(setq pair (cons 5 #\\A) big 1000 fl 1.5 s \"hi\")"), "\"hi\"");
    ASSERT_TRUE(save_workspace(file.c_str()));
    // The first four bytes of an image hold the offset of the Obarray's symbol, from which the
    // whole table of names is reached.
    std::string bytes = read_file(file);
    // Nothing was allocated since the save, so offsets computed now are the file's.
    EXPECT_EQ(le32(bytes, 0), node_to_offset(ObarraySymbol));

    // The presets come first, 640 consecutive records: FIXNUM 5 at offset
    // 2 + 2 x 133 = 268, the character A at 770 + 2 x 65 = 900.
    EXPECT_EQ(node_to_offset(new_fixnum(5)), 268u);
    EXPECT_EQ(node_to_offset(new_char('A')), 900u);
    // Record k starts at 4 + 9k. The fixnums start at -128, so 5 is record 133; there are 384 of
    // them, up to 255, so the character A is record 384 + 65 = 449.
    EXPECT_EQ(bytes.substr(4 + 9 * 133, 9), std::string("\x05\x05\0\0\0\0\0\0\0", 9));
    EXPECT_EQ(bytes.substr(4 + 9 * 449, 9), std::string("\x0c\x41\0\0\0\0\0\0\0", 9));

    struct Case { const char* what; std::string record; };
    // 1000 is 0x3e8, stored as e8 03. The CONS names its parts by offset: 0x10c = 268 is the
    // FIXNUM 5 and 0x384 = 900 the character A. 1.5 is its IEEE double, low byte first, and the
    // string's size of 3 counts the NUL.
    for (const Case& c : {Case{"FIXNUM 1000", std::string("\x05\xe8\x03\0\0\0\0\0\0", 9)},
                          Case{"CONS (5 . #\\A)", std::string("\x03\x0c\x01\0\0\x84\x03\0\0", 9)},
                          Case{"FLONUM 1.5", std::string("\x06\0\0\0\0\0\0\xf8\x3f", 9)},
                          Case{"STRING \"hi\"", std::string("\x07\x03\0\0\0\0\0\0\0", 9)}}) {
        SCOPED_TRACE(c.what);
        RecordMap map = map_records(bytes);
        bool found = false;
        // Compares only at record starts, so the same bytes lying across two records do not count
        // as a match.
        for (const auto& [offset, at] : map.at) found = found || bytes.compare(at, 9, c.record) == 0;
        EXPECT_TRUE(found);
    }
    // The string's text, NUL included, is in the data section.
    EXPECT_NE(bytes.find(std::string("hi\0", 3), map_records(bytes).data_start), std::string::npos);
}

TEST_F(WorkspaceWorld, StreamsComeBackWithFilesClosedAndPendingCharacters) {
    int descriptors = open_descriptor_count();
    int handle = file_open(in_temp("out.txt").c_str(), "w");
    ASSERT_NE(handle, 0);
    // The symbols hold the streams: each is interned before its stream is made.
    Node* file_holder = intern_symbol("OPEN-FILE");
    set_symbol_value(file_holder, new_file_stream(handle));
    // A character read ahead and put back belongs to the stream's state, so it must survive even
    // though the file itself does not.
    set_stream_saved(symbol_value(file_holder), 'x');
    Node* text_holder = intern_symbol("PENDING");
    set_symbol_value(text_holder, new_unnamed_stream());
    for (const char* p = "pending text"; *p; p++) stream_putc(symbol_value(text_holder), *p);
    ASSERT_EQ(open_descriptor_count(), descriptors + 1);

    std::string file = in_temp("streams.wks");
    ASSERT_TRUE(save_workspace(file.c_str()));
    ASSERT_TRUE(restore_workspace(file.c_str()));

    EXPECT_EQ(open_descriptor_count(), descriptors) << "the old heap's file was closed";
    // file_holder points into the heap that the restore replaced, so the symbol is looked up again
    // by name.
    Node* file_stream = symbol_value(intern_symbol("OPEN-FILE"));
    ASSERT_TRUE(is_type(file_stream, FILE_STREAM));
    // An operating system handle means nothing in a later run, so the stream comes back without a
    // file while its saved character stays.
    EXPECT_EQ(stream_file(file_stream), NO_FILE);
    ASSERT_TRUE(stream_has_saved(file_stream));
    EXPECT_EQ(stream_saved_char(file_stream), 'x');
    EXPECT_EQ(drain(symbol_value(intern_symbol("PENDING"))), "pending text");
    // The console streams are fresh ones.
    EXPECT_EQ(stream_file(symbol_value(SymStandardOutput)), CONSOLE_OUTPUT);
    EXPECT_EQ(stream_file(symbol_value(SymStandardInput)), CONSOLE_INPUT);
}

TEST_F(WorkspaceWorld, RestoreResetsTheDynamicStateAndKeepsAllocCount) {
    std::string file = in_temp("state.wks");
    ASSERT_EQ(eval_text("(setq kept '(a b c))"), "(A B C)");
    ASSERT_TRUE(save_workspace(file.c_str()));
    struct Case { int16_t alloc; int segment_size; };
    // AllocCount sets the size of the Segments made for the restored nodes. A count of 0 falls
    // back to the default for the Segment size, but the variable itself stays 0.
    for (const Case& c : {Case{100, 100}, Case{0, DEFAULT_ALLOC_COUNT}, Case{2000, 2000}}) {
        SCOPED_TRACE(c.alloc);
        AllocCount = c.alloc;
        // Set to values that a world at rest does not have, so that the checks after the restore
        // show a reset and not a leftover.
        BreakLevel = 2;
        CallDepth = 7;
        ASSERT_TRUE(restore_workspace(file.c_str()));
        EXPECT_EQ(BreakLevel, 0);
        EXPECT_EQ(CallDepth, -1);
        EXPECT_EQ(CurrentContext, nullptr);
        EXPECT_EQ(EvalStackTop, EvalStackSlots);
        EXPECT_EQ(AllocCount, c.alloc);
        // The first two Segments hold the preset fixnums and characters; the third is the first
        // one sized by AllocCount.
        ASSERT_NE(SegmentList->next->next, nullptr);
        EXPECT_EQ(SegmentList->next->next->count, c.segment_size);
        // Put back before evaluating, so that neither this evaluation nor a later test grows the
        // heap by the odd size.
        AllocCount = DEFAULT_ALLOC_COUNT;
        EXPECT_EQ(eval_text("kept"), "(A B C)");
    }
}

// A restore keeps every node the image holds and frees exactly the others: the
// FreeList holds every FREE node of the Segments, counted, and the next
// collection frees what the restored world no longer reaches.
TEST_F(WorkspaceWorld, RestoreFreesTheNodesNoRecordFilled) {
    std::string file = in_temp("free.wks");
    ASSERT_EQ(eval_text("(progn (setq kept (list 1 2 3)) (setq dropped nil) t)"), "T");
    ASSERT_TRUE(save_workspace(file.c_str()));
    ASSERT_TRUE(restore_workspace(file.c_str()));
    int32_t free_nodes = 0;
    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        // The preset Segments are left out because their nodes do not take part in the FreeList.
        if (seg == FixnumSegment || seg == CharSegment) continue;
        for (int i = 0; i < seg->count; i++) free_nodes += seg->nodes[i].type == FREE;
    }
    EXPECT_EQ(FreeCount, free_nodes);
    int32_t listed = 0;
    // The list is linked through cdr and ends at a null pointer. Counting it, besides the scan
    // over the Segments, shows that no FREE node was left off the list.
    for (Node* p = FreeList; p; p = cdr(p), listed++) ASSERT_EQ(p->type, FREE);
    EXPECT_EQ(listed, FreeCount);
    EXPECT_EQ(eval_text("kept"), "(1 2 3)");
    // Taken after eval_text, so the garbage that evaluation left counts as in use. The collection
    // can then only bring the number down.
    int32_t in_use = NodeCount - FreeCount;
    collect_garbage();
    EXPECT_LE(NodeCount - FreeCount, in_use) << "the next collection keeps no more";
    EXPECT_EQ(eval_text("kept"), "(1 2 3)");
}

TEST_F(WorkspaceWorld, NamesGetTheDefaultExtensionWithinTheirArea) {
    // The extended name must fit in 100 characters.
    std::string base = in_temp("");
    // 96 characters plus ".wks" make exactly 100. The base is 28 characters long, so 68 are added
    // here and 69 in the next line, which makes 101 and is refused.
    std::string fits = base + std::string(96 - base.size(), 'a');
    std::string too_long = base + std::string(97 - base.size(), 'b');
    EXPECT_TRUE(save_workspace(fits.c_str()));
    EXPECT_TRUE(file_exists(fits + ".wks"));
    EXPECT_FALSE(save_workspace(too_long.c_str()));
    EXPECT_FALSE(file_exists(too_long + ".wks"));
    EXPECT_FALSE(restore_workspace(too_long.c_str()));
    // A name with an extension is used as given.
    EXPECT_TRUE(save_workspace(in_temp("image.dat").c_str()));
    EXPECT_TRUE(file_exists(in_temp("image.dat")));
    EXPECT_FALSE(file_exists(in_temp("image.dat.wks")));
    // A file that is missing or cannot be created gives false, not an error, so no context is
    // needed around these calls.
    EXPECT_FALSE(restore_workspace(in_temp("missing").c_str()));
    EXPECT_FALSE(save_workspace(in_temp("no-such-dir/x").c_str()));
}

// The save jumps out of save_with_bad_pointer: its file name is formed beforehand.
char BadSaveName[4096];
// error_report needs a plain function without arguments. The error's jump does not run
// destructors, so no std::string may be alive in here.
void save_with_bad_pointer() { save_workspace(BadSaveName); }

// The error stays; the file saved before stays as it was, and the new one is
// removed with its descriptor.
TEST_F(WorkspaceWorld, ABadPointerAbandonsTheSaveAndKeepsTheOldFile) {
    std::snprintf(BadSaveName, sizeof BadSaveName, "%s", in_temp("bad.wks").c_str());
    ASSERT_TRUE(save_workspace(BadSaveName));
    // The whole content is kept, since a half-written file of the same name would still pass a
    // test for existence.
    std::string before = read_file(in_temp("bad.wks"));
    int descriptors = open_descriptor_count();
    Node* symbol = intern_symbol("HOLDS-BAD-POINTER");
    set_symbol_value(symbol, new_cons(NIL, NIL));
    // A reference into the heap's range, before the first Segment's first node.
    symbol_value(symbol)->a = 4;
    EXPECT_EQ(error_report(save_with_bad_pointer), "error: bad pointer found during image save - 4\n");
    // The bad reference is taken out at once, so that nothing run later in this process follows
    // it.
    symbol_value(symbol)->a = 0;
    EXPECT_EQ(read_file(in_temp("bad.wks")), before);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(directory_entries(TempDir), std::vector<std::string>{"bad.wks"}) << "no new file is left";
}

// The running heap, as far as a failed restore could disturb it.
struct HeapState {
    // The same first Segment, together with equal counts, means the restore neither released nor
    // grew the heap.
    Segment* segments;
    int32_t nodes, free_nodes, total;
    // Must not move either: a refused restore runs no collection.
    int32_t collections;
    Node* obarray;
    Node* marker;
    bool operator==(const HeapState&) const = default;
};

// MARKER-VALUE must already be interned. Otherwise the first call would create it after FreeCount
// was read, and the next snapshot would differ for that reason alone.
HeapState heap_state() {
    return {SegmentList, NodeCount, FreeCount, TotalBytes, GcCount, ObarraySymbol,
            symbol_value(intern_symbol("MARKER-VALUE"))};
}

TEST_F(WorkspaceWorld, ForeignAndDamagedFilesAreRefusedWithTheHeapUntouched) {
    ASSERT_EQ(eval_text("(setq pair (cons 5 #\\A) text \"shared\" marker-value (list 'kept))"), "(KEPT)");
    std::string file = in_temp("good.wks");
    ASSERT_TRUE(save_workspace(file.c_str()));
    const std::string good = read_file(file);
    const RecordMap map = map_records(good);
    uint32_t pair_offset = node_to_offset(symbol_value(intern_symbol("PAIR")));
    uint32_t text_offset = node_to_offset(symbol_value(intern_symbol("TEXT")));
    uint32_t symbol_offset = node_to_offset(intern_symbol("PAIR"));
    uint32_t obarray_offset = node_to_offset(ObarraySymbol);
    uint32_t subr_offset = node_to_offset(symbol_function(intern_symbol("CAR")));
    // A node that is free now was free at the save, as looking up existing symbols allocates
    // nothing. Its offset is therefore in range but has no record.
    uint32_t free_offset = first_free_offset();
    ASSERT_NE(free_offset, 0u);
    ASSERT_TRUE(map.at.count(pair_offset) && map.at.count(subr_offset) && map.at.count(text_offset));
    // Checks the parser itself: if its data positions were off, the patches below would hit other
    // bytes than their names say.
    ASSERT_EQ(good.compare(map.data_at.at(text_offset), 7, std::string("shared\0", 7)), 0);

    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(12345);
    std::string noise(6000, '\0');
    for (char& c : noise) c = static_cast<char>(random());

    struct Case { const char* what; std::string bytes; };
    // Overwrites without changing the length, so the positions in map stay valid for the patched
    // copy.
    auto patched = [&](size_t at, const std::string& with) {
        std::string bytes = good;
        bytes.replace(at, with.size(), with);
        return bytes;
    };
    // field counts bytes after the tag, not fields: in a CONS, 0 is the car and 4 the cdr.
    // with_element below takes an element index instead.
    auto with_field = [&](uint32_t record_offset, size_t field, uint32_t value) {
        std::string bytes = good;
        set_le32(&bytes, map.at.at(record_offset) + 1 + field, value);
        return bytes;
    };
    auto with_element = [&](uint32_t vector_offset, int k, uint32_t value) {
        std::string bytes = good;
        set_le32(&bytes, map.data_at.at(vector_offset) + 4 * k, value);
        return bytes;
    };
    uint32_t bucket_cell = first_bucket_cell(good, map, obarray_offset);
    ASSERT_NE(bucket_cell, 0u);
    // The text takes seven bytes and the NUL is the last, at index 6.
    std::string string_nul_moved = patched(map.data_at.at(text_offset) + 6, "X");
    // A symbol of five slots, its data section grown to match.
    std::string five_slots = patched(map.at.at(symbol_offset) + 1, "\x05");
    // A symbol has four slots of four bytes, so the extra slot goes in 16 bytes on. With the data
    // section grown to match, its length adds up and only the slot count is wrong.
    five_slots.insert(map.data_at.at(symbol_offset) + 16, std::string(4, '\0'));

    // Before the terminator: a jump to offset 2 and a record rewriting -128 as 7.
    std::string jump_back = good;
    // data_start - 5 puts the insertion right before the terminator. It is 14 bytes long: five for
    // the jump and nine for the record.
    jump_back.insert(map.data_start - 5, std::string("\0\x02\0\0\0\x05\x07\0\0\0\0\0\0\0", 14));

    // Several cases name real nodes of the wrong type: offset 2 in the header is the FIXNUM -128,
    // and 268 is the FIXNUM 5. Offset 269 is odd, while nodes stand at even offsets. The index
    // bytes 2e 01 make 302.
    const Case cases[] = {
        {"an empty file", ""},
        {"the header alone", good.substr(0, 4)},
        {"cut inside the preset records", good.substr(0, 4 + 9 * 300 + 5)},
        {"cut before the terminator", good.substr(0, map.data_start - 5)},
        {"cut inside the data section", good.substr(0, good.size() - 1)},
        {"a byte after the data section", good + '\0'},
        {"random bytes", noise},
        {"a source file", "(setq a 1)\n(print a)\n"},
        {"a header naming a FIXNUM", patched(0, std::string("\x02\0\0\0", 4))},
        {"a record tag beyond the node types", patched(map.at.at(pair_offset), "\x0e")},
        {"a preset FIXNUM with another value", patched(map.at.at(268) + 1, "\x06")},
        {"a CONS field at an odd offset", with_field(pair_offset, 0, 269)},
        {"a CONS field naming a FREE node", with_field(pair_offset, 4, free_offset)},
        {"a CONS field far past the heap", with_field(pair_offset, 0, 0x7ffffffe)},
        {"a SUBR index past the table", patched(map.at.at(subr_offset) + 5, std::string("\x2e\x01", 2))},
        {"a string without its NUL", string_nul_moved},
        {"a symbol of five slots", five_slots},
        {"a print name that is a FIXNUM", with_element(symbol_offset, SYM_PNAME, 268)},
        {"an Obarray that is NIL", with_element(obarray_offset, SYM_VALUE, 0)},
        {"an Obarray bucket holding a FIXNUM", with_field(bucket_cell, 0, 268)},
        {"an Obarray bucket that is circular", with_field(bucket_cell, 4, bucket_cell)},
        {"a string length of 0", patched(map.at.at(text_offset) + 1, std::string("\0\0", 2))},
        {"a jump back into the presets", jump_back},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = in_temp("damaged.wks");
        write_file(damaged, c.bytes);
        // Taken anew for each case, because the evaluation at the end of a turn allocates and
        // changes the counts.
        HeapState before = heap_state();
        EXPECT_FALSE(restore_workspace(damaged.c_str()));
        EXPECT_TRUE(heap_state() == before);
        EXPECT_EQ(eval_text("marker-value"), "(KEPT)");
    }
    // The undamaged file is a sound image.
    EXPECT_TRUE(restore_workspace(file.c_str()));
    // eq holds because small fixnums are single preset nodes, so the restored car must again be
    // that very node and not a copy.
    EXPECT_EQ(eval_text("(list marker-value (eq (car pair) 5))"), "((KEPT) T)");
}

// An image many times larger than the first piece the reader takes, its records
// spread over the gaps a collection leaves (symbols interned between garbage, a
// long list), restores whole; damage far into it is still found.
TEST_F(WorkspaceWorld, ALargeImageWithGapsIsCheckedThroughout) {
    // The conses dropped between the kept ones and between the new symbols leave free nodes once
    // collected. The records then need jumps to get over those gaps.
    ASSERT_EQ(eval_text("(setq long nil)"
                        "(dotimes (i 20000) (setq long (cons i long)) (cons i i))"
                        "(dotimes (i 3000) (intern (symbol-name (gensym))) (cons i i))"
                        "(setq marker-value (list 'kept))"),
              "(KEPT)");
    std::string file = in_temp("large.wks");
    ASSERT_TRUE(save_workspace(file.c_str()));
    const std::string good = read_file(file);
    const RecordMap map = map_records(good);
    ASSERT_GT(good.size(), size_t(4) << 16);
    uint32_t free_offset = first_free_offset();
    ASSERT_NE(free_offset, 0u);
    // The bucket cell and the record that come last in the file.
    uint32_t table = le32(good, map.data_at.at(node_to_offset(ObarraySymbol)) + 4 * SYM_VALUE);
    // 0 means that no cell has been found yet, which works because no node has offset 0. The loop
    // follows each bucket through the cdr, five bytes into the record, and keeps the cell that
    // lies furthest on in the file.
    uint32_t last_cell = 0;
    for (int i = 0; i < OBARRAY_SIZE; i++)
        for (uint32_t cell = le32(good, map.data_at.at(table) + 4 * i); cell; cell = le32(good, map.at.at(cell) + 5))
            if (!last_cell || map.at.at(cell) > map.at.at(last_cell)) last_cell = cell;
    size_t last_record = map.at.rbegin()->second;
    // Shows that the patched cell lies more than 65536 bytes in, so the damage is far from the
    // start of the file.
    ASSERT_GT(map.at.at(last_cell), size_t(1) << 16);
    auto with_field = [&](uint32_t record_offset, size_t field, uint32_t value) {
        std::string bytes = good;
        set_le32(&bytes, map.at.at(record_offset) + 1 + field, value);
        return bytes;
    };
    std::string bad_last_tag = good;
    bad_last_tag[last_record] = '\x0e';

    struct Case { const char* what; std::string bytes; };
    const Case cases[] = {
        {"cut three quarters in", good.substr(0, good.size() / 4 * 3)},
        {"the last record's tag beyond the node types", bad_last_tag},
        {"the last bucket cell holding a FIXNUM", with_field(last_cell, 0, 268)},
        {"the last bucket cell ending in a cycle", with_field(last_cell, 4, last_cell)},
        {"the last bucket cell naming a FREE node", with_field(last_cell, 4, free_offset)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = in_temp("damaged.wks");
        write_file(damaged, c.bytes);
        HeapState before = heap_state();
        EXPECT_FALSE(restore_workspace(damaged.c_str()));
        EXPECT_TRUE(heap_state() == before);
    }
    ASSERT_TRUE(restore_workspace(file.c_str()));
    // i runs from 0 to 19999 and each value is put in front, so the list has 20000 elements and
    // starts with 19999.
    EXPECT_EQ(eval_text("(list (length long) (car long) marker-value (eq (intern \"CAR\") 'car))"),
              "(20000 19999 (KEPT) T)");
}

TEST_F(WorkspaceWorld, StartUpRestoresTheDefaultWorkspaceWhenItIsSound) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(eval_text("(setq from-image \"saved world\")"), "\"saved world\"");
    ASSERT_TRUE(save_workspace(in_temp("klyve").c_str()));
    // Kept in memory because the loop writes over the file, and the second case is cut from this
    // copy.
    const std::string image = read_file(in_temp("klyve.wks"));

    struct Case { const char* what; std::string bytes; const char* value; };
    for (const Case& c : {Case{"a sound image", image, "\"saved world\""},
                          Case{"a damaged image", image.substr(0, image.size() / 2),
                               "error: unbound variable - FROM-IMAGE\n"}}) {
        SCOPED_TRACE(c.what);
        write_file(in_temp("klyve.wks"), c.bytes);
        // init_system looks for klyve.wks in the current directory, so the test enters the
        // temporary directory for that call only and returns right after it.
        ASSERT_EQ(chdir(TempDir.c_str()), 0);
        init_system();
        ASSERT_EQ(chdir(cwd), 0);
        EXPECT_EQ(eval_text("from-image"), c.value);
        // Shows that the built-ins work in both worlds, the restored one and the fresh one that
        // follows a refused image.
        EXPECT_EQ(eval_text("(car '(1 2))"), "1");
    }
    std::remove(in_temp("klyve.wks").c_str());
}

}  // namespace
