// The heap and the collector: what survives a collection and what is reclaimed,
// marking deep and long structures without native recursion, the blocks and
// files owned by swept nodes, the shared preset nodes and the heap's growth.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/context.h"
#include "memory/memory.h"
#include "platform/files.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

// The collect-always build collects at every allocation: its structures are
// kept small enough to build in seconds. The other builds test at full size.
constexpr int LONG_LIST_LENGTH = GC_STRESS ? 3000 : 1000000;
constexpr int DEEP_NESTING = GC_STRESS ? 3000 : 100000;

class HeapWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

// Nodes in use after a sweep: everything not on the FreeList, the presets included.
int32_t live_nodes() { return NodeCount - FreeCount; }

int free_list_length() {
    int n = 0;
    for (Node* p = FreeList; p; p = cdr(p)) n++;
    return n;
}

// Grows the heap up front so that building a large structure starts no collection.
void reserve_free_nodes(int wanted) {
    int16_t saved = AllocCount;
    AllocCount = MAX_SEGMENT_NODES;
    while (FreeCount < wanted + MAX_SEGMENT_NODES)
        if (!add_segment()) break;
    AllocCount = saved;
}

// A temporary file as a stream: writing there needs no node, even in a full
// heap, and does not disturb the counters being printed.
Node* open_sink(char* name) {
    close(mkstemp(name));
    return new_file_stream(file_open(name, "w"));
}

std::string close_sink(Node* stream, const char* name) {
    file_close(stream_file(stream));
    set_stream_file(stream, NO_FILE);
    std::string text;
    if (FILE* f = std::fopen(name, "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
        std::fclose(f);
    }
    std::remove(name);
    return text;
}

// Runs fn inside an error trap that prints its report to *ERROR-OUTPUT*.
// Returns the report, or "" when fn returned normally.
std::string error_report(void (*fn)()) {
    char name[] = "/tmp/klyve-report-XXXXXX";
    Node* sink = open_sink(name);
    Node* saved = symbol_value(SymErrorOutput);
    ProtectScope keep(&sink, &saved);
    set_symbol_value(SymErrorOutput, sink);
    ContextFrame frame;
    begin_context(&frame, CTX_ERROR, T);
    volatile bool signalled = false;
    if (_setjmp(frame.resume) == 0)
        fn();
    else
        signalled = true;
    end_context(&frame);
    set_symbol_value(SymErrorOutput, saved);
    std::string text = close_sink(sink, name);
    return signalled ? text : std::string();
}

// Open descriptors of this process.
int open_descriptor_count() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') n++;
    closedir(dir);
    return n - 1;   // the directory stream itself
}

TEST_F(HeapWorld, ProtectedValuesSurviveAndTheRestIsReclaimed) {
    const int kept = 500;
    collect_garbage();
    int32_t live_before = live_nodes();

    Node* list = NIL;
    ProtectScope keep(&list);
    for (int i = 0; i < kept; i++) {
        list = new_cons(new_fixnum(i % 200), list);   // preset fixnums: one node per cell
        new_cons(list, list);                         // garbage that points into the list
    }
    Node* garbage = new_string("dropped");
    collect_garbage();

    EXPECT_EQ(live_nodes(), live_before + kept) << "exactly the protected list stays";
    EXPECT_EQ(garbage->type, FREE) << "an unprotected string is reclaimed";
    EXPECT_EQ(free_list_length(), FreeCount) << "after a sweep FreeCount is exact";
    int i = kept - 1;
    for (Node* p = list; p; p = cdr(p), i--) {
        ASSERT_EQ(p->type, CONS);
        ASSERT_EQ(p->flags, 0) << "MARK and LEFT are clear after the collection";
        ASSERT_EQ(fixnum_value(car(p)), i % 200);
    }
    EXPECT_EQ(i, -1);
}

// Pointer reversal rewrites every cell of the list on the way down and must put
// each field back on the way up.
TEST_F(HeapWorld, MarkingALongListRestoresEveryField) {
    reserve_free_nodes(2 * LONG_LIST_LENGTH);
    Node* list = NIL;
    ProtectScope keep(&list);
    for (int i = 0; i < LONG_LIST_LENGTH; i++) {
        // Every 100th element is a one-element list, so cars are reversed too.
        Node* item = i % 100 == 0 ? new_cons(new_fixnum(i % 256), NIL) : new_fixnum(i % 256);
        list = new_cons(item, list);
    }
    int32_t collections = GcCount;
    collect_garbage();
    collect_garbage();
    EXPECT_EQ(GcCount, collections + 2);

    int i = LONG_LIST_LENGTH - 1;
    for (Node* p = list; p; p = cdr(p), i--) {
        ASSERT_GE(i, 0) << "the list grew: a cdr was not restored";
        ASSERT_EQ(p->type, CONS);
        ASSERT_EQ(p->flags, 0);
        Node* item = car(p);
        if (i % 100 == 0) {
            ASSERT_TRUE(consp(item)) << "element " << i;
            ASSERT_EQ(cdr(item), NIL);
            item = car(item);
        }
        ASSERT_TRUE(fixnump(item)) << "element " << i;
        ASSERT_EQ(fixnum_value(item), i % 256);
    }
    EXPECT_EQ(i, -1) << "the list was cut short";
}

// Each shape nests DEEP_NESTING levels; marking must not use the native stack
// for the depth (a recursion this deep overflows it).
TEST_F(HeapWorld, DeepNestingIsMarkedWithoutNativeRecursion) {
    enum Shape { VECTORS, CAR_LISTS, VECTORS_AND_LISTS };
    for (Shape shape : {VECTORS, CAR_LISTS, VECTORS_AND_LISTS}) {
        SCOPED_TRACE(shape);
        init_system();
        reserve_free_nodes(DEEP_NESTING + 10);
        Node* nest = new_string("innermost");
        ProtectScope keep(&nest);
        for (int i = 0; i < DEEP_NESTING; i++) {
            bool vector = shape == VECTORS || (shape == VECTORS_AND_LISTS && i % 2 == 0);
            if (vector) {
                Node* v = new_vector(1);
                vector_set(v, 0, nest);
                nest = v;
            } else {
                nest = new_cons(nest, NIL);
            }
        }
        collect_garbage();

        Node* p = nest;
        for (int depth = DEEP_NESTING - 1; depth >= 0; depth--) {
            ASSERT_EQ(p->flags, 0);
            bool vector = shape == VECTORS || (shape == VECTORS_AND_LISTS && depth % 2 == 0);
            if (vector) {
                ASSERT_EQ(p->type, ARRAY) << "depth " << depth;
                p = vector_ref(p, 0);
            } else {
                ASSERT_EQ(p->type, CONS) << "depth " << depth;
                p = car(p);
            }
        }
        ASSERT_TRUE(stringp(p));
        EXPECT_STREQ(string_text(p), "innermost");
    }
}

// A mark stack far smaller than the structure: what finds no room is marked by
// pointer reversal (conses) or left to a rescan of the heap (vectors). Every
// level of each shape leaves one node waiting on the stack, so the stack fills
// early. The same heap marked with the full stack keeps the same nodes, and
// every field survives both collections as it was built.
class SmallMarkStack : public HeapWorld {
protected:
    void TearDown() override { set_mark_stack_limit(0); }
};

constexpr int OVERFLOW_DEPTH = GC_STRESS ? 3000 : 20000;
constexpr int SMALL_MARK_STACK = 100;

enum DeepShape { CAR_NESTING, VECTOR_CHAIN, VECTORS_IN_LISTS };

// One level of the shape around inner: level i holds the list (1000 + i), whose
// FIXNUM is a node of its own, lost if the list is reached but not looked into.
//   CAR_NESTING       (inner n)             car the next level, the cdr waits
//   VECTOR_CHAIN      #((n) "level" inner)  the elements wait
//   VECTORS_IN_LISTS  (#(inner (n)) n)      the vector inside a list waits
Node* wrap_level(DeepShape shape, Node* inner, int i) {
    Node* item = NIL;
    Node* v = NIL;
    ProtectScope keep(&inner, &item, &v);
    item = new_cons(new_fixnum(1000 + i), NIL);
    switch (shape) {
    case CAR_NESTING:
        return new_cons(inner, item);
    case VECTOR_CHAIN:
        v = new_vector(3);
        vector_set(v, 0, item);
        vector_set(v, 2, inner);
        vector_set(v, 1, new_string("level"));
        return v;
    case VECTORS_IN_LISTS:
        v = new_vector(2);
        vector_set(v, 0, inner);
        vector_set(v, 1, item);
        return new_cons(v, item);
    }
    return NIL;
}

// Walks the levels from the outermost down; false at the first field that differs.
bool levels_intact(DeepShape shape, Node* nest, int depth) {
    auto item_ok = [](Node* item, int i) {
        return consp(item) && item->flags == 0 && cdr(item) == NIL && fixnump(car(item)) &&
               car(item)->flags == 0 && fixnum_value(car(item)) == 1000 + i;
    };
    Node* p = nest;
    for (int i = depth - 1; i >= 0; i--) {
        if (p->flags != 0) return false;
        switch (shape) {
        case CAR_NESTING:
            if (!consp(p) || !item_ok(cdr(p), i)) return false;
            p = car(p);
            break;
        case VECTOR_CHAIN:
            if (p->type != ARRAY || vector_size(p) != 3 || !item_ok(vector_ref(p, 0), i)) return false;
            if (!stringp(vector_ref(p, 1)) || std::strcmp(string_text(vector_ref(p, 1)), "level") != 0)
                return false;
            p = vector_ref(p, 2);
            break;
        case VECTORS_IN_LISTS: {
            if (!consp(p) || !item_ok(cdr(p), i)) return false;
            Node* v = car(p);
            if (v->type != ARRAY || v->flags != 0 || vector_size(v) != 2 || vector_ref(v, 1) != cdr(p))
                return false;
            p = vector_ref(v, 0);
            break;
        }
        }
    }
    return stringp(p) && std::strcmp(string_text(p), "innermost") == 0;
}

TEST_F(SmallMarkStack, StructuresDeeperThanTheMarkStackSurviveIntact) {
    for (DeepShape shape : {CAR_NESTING, VECTOR_CHAIN, VECTORS_IN_LISTS}) {
        SCOPED_TRACE(shape);
        init_system();
        reserve_free_nodes(7 * OVERFLOW_DEPTH);
        Node* nest = new_string("innermost");
        ProtectScope keep(&nest);
        for (int i = 0; i < OVERFLOW_DEPTH; i++) nest = wrap_level(shape, nest, i);
        new_cons(nest, nest);   // garbage pointing into the structure

        set_mark_stack_limit(SMALL_MARK_STACK);
        collect_garbage();
        int32_t free_small = FreeCount;
        ASSERT_TRUE(levels_intact(shape, nest, OVERFLOW_DEPTH));
        set_mark_stack_limit(0);
        collect_garbage();
        EXPECT_EQ(FreeCount, free_small) << "the same nodes survive with either stack";
        EXPECT_TRUE(levels_intact(shape, nest, OVERFLOW_DEPTH));
    }
}

// The sweep pushes the free nodes in Segment order and address order: the
// FreeList runs down through the addresses from the highest free node of the
// last Segment, and holds every unmarked node exactly once.
TEST_F(HeapWorld, FreeListRunsDownFromTheLastSegment) {
    AllocCount = 500;   // several Segments
    Node* list = NIL;
    ProtectScope keep(&list);
    for (int i = 0; i < 3000; i++) {
        Node* cell = new_cons(new_fixnum(i % 200), NIL);
        if (i % 3 != 0) {
            set_cdr(cell, list);
            list = cell;
        }
    }
    new_string("dropped");
    collect_garbage();
    ASSERT_GE(SegmentCount, 5) << "Segments of 500 besides the first ones";

    // The highest free node of the last Segment that has one (the collect-always
    // build hands out the last Segments' nodes first and may fill them).
    Node* highest_free = NIL;
    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        if (seg == FixnumSegment || seg == CharSegment) continue;
        for (int i = seg->count - 1; i >= 0; i--)
            if (seg->nodes[i].type == FREE) {
                highest_free = &seg->nodes[i];
                break;
            }
    }
    EXPECT_EQ(FreeList, highest_free);

    int32_t length = 0;
    for (Node* p = FreeList; p; p = cdr(p), length++) {
        ASSERT_EQ(p->type, FREE);
        ASSERT_EQ(p->flags, 0);
        ASSERT_EQ(p->a, 0u);
        if (cdr(p)) {
            ASSERT_LT(cdr(p), p) << "the FreeList runs down through the addresses";
        }
    }
    int32_t free_nodes = 0;
    for (Segment* seg = SegmentList; seg; seg = seg->next)
        for (int i = 0; i < seg->count; i++) free_nodes += seg->nodes[i].type == FREE;
    EXPECT_EQ(length, free_nodes);
    EXPECT_EQ(FreeCount, free_nodes);
}

// The sweep takes the nodes of a Segment four at a time: the last node of a
// Segment whose count is not a multiple of four is swept on its own, kept while
// it is reachable and freed once it is not, and the counts stay exact either way.
TEST_F(HeapWorld, SweepTakesTheLastNodeOfAnOddSegment) {
    for (int count : {1, 3, 501}) {
        SCOPED_TRACE(count);
        AllocCount = static_cast<int16_t>(count);
        ASSERT_TRUE(add_segment());
        Segment* seg = SegmentList;
        while (seg->next) seg = seg->next;
        Node* last = &seg->nodes[count - 1];
        // A new Segment's last node is the first one handed out.
        Node* cell = new_cons(new_fixnum(count % 256), NIL);   // a preset fixnum: one node
        ASSERT_EQ(cell, last);
        {
            ProtectScope keep(&cell);
            collect_garbage();
            EXPECT_EQ(last->type, CONS) << "reachable, it stays";
            EXPECT_EQ(last->flags, 0);
            EXPECT_EQ(fixnum_value(car(last)), count % 256);
        }
        collect_garbage();
        EXPECT_EQ(last->type, FREE) << "unreachable, it is freed";
        bool listed = false;
        for (Node* p = FreeList; p; p = cdr(p)) listed |= p == last;
        EXPECT_TRUE(listed) << "and put on the FreeList";
        int32_t free_nodes = 0;
        for (Segment* s = SegmentList; s; s = s->next)
            if (s != FixnumSegment && s != CharSegment)
                for (int i = 0; i < s->count; i++) free_nodes += s->nodes[i].type == FREE;
        EXPECT_EQ(FreeCount, free_nodes);
        EXPECT_EQ(free_list_length(), free_nodes);
    }
}

// One sweep that frees many blocks of both kinds, and symbols, leaves TotalBytes,
// FreeCount and the blocks' charges exact.
TEST_F(HeapWorld, SweepOfManyBlocksLeavesTheCountersExact) {
    collect_garbage();
    auto segment_bytes = [] { return NodeCount * 10 + SegmentCount * 6; };
    int32_t base = TotalBytes - segment_bytes();
    size_t base_charges = block_bytes_in_use();
    int32_t live = live_nodes();
    Node* kept = NIL;
    ProtectScope keep(&kept);
    int32_t kept_bytes = 0;
    for (int i = 0; i < 300; i++) {
        if (i % 3 == 0)
            new_string("some text");
        else if (i % 3 == 1)
            new_vector(i % 7);
        else
            new_symbol("S");
        if (i % 10 == 0) {
            kept = new_cons(new_string("kept"), kept);
            kept_bytes += 5;
        }
    }
    collect_garbage();
    EXPECT_EQ(TotalBytes - segment_bytes(), base + kept_bytes);
    EXPECT_EQ(live_nodes(), live + 30 * 2);
    EXPECT_EQ(FreeCount, free_list_length());
    kept = NIL;
    collect_garbage();
    EXPECT_EQ(block_bytes_in_use(), base_charges);
}

TEST_F(HeapWorld, NewConsKeepsBothArgumentsAcrossTheCollectionItStarts) {
    Node* a = new_string("car side");
    Node* d = NIL;
    {
        ProtectScope keep(&a, &d);
        d = new_string("cdr side");
        // Empty the FreeList, so that the next new_cons has to collect. (The
        // collect-always build collects there anyway.)
        if (!GC_STRESS)
            while (FreeList) new_cons(NIL, NIL);
    }
    // Now a and d are held only here.
    int32_t collections = GcCount;
    Node* pair = new_cons(a, d);
    EXPECT_GT(GcCount, collections) << "the allocation collected";
    ASSERT_NE(pair, a);
    ASSERT_NE(pair, d);
    ASSERT_EQ(car(pair), a);
    ASSERT_EQ(cdr(pair), d);
    ASSERT_TRUE(stringp(a));
    ASSERT_TRUE(stringp(d));
    EXPECT_STREQ(string_text(a), "car side");
    EXPECT_STREQ(string_text(d), "cdr side");
}

// Two streams on real files: the one dropped has its file closed by the sweep,
// the one kept stays open and usable.
TEST_F(HeapWorld, SweptFileStreamClosesItsFile) {
    char kept_name[] = "/tmp/klyve-kept-XXXXXX";
    char dropped_name[] = "/tmp/klyve-dropped-XXXXXX";
    close(mkstemp(kept_name));
    close(mkstemp(dropped_name));
    collect_garbage();
    int descriptors = open_descriptor_count();

    Node* kept = new_file_stream(file_open(kept_name, "w"));
    ProtectScope keep(&kept);
    int dropped_handle = file_open(dropped_name, "w");
    ASSERT_NE(stream_file(kept), 0);
    ASSERT_NE(dropped_handle, 0);
    Node* dropped = new_file_stream(dropped_handle);
    EXPECT_EQ(open_descriptor_count(), descriptors + 2);

    collect_garbage();
    EXPECT_EQ(dropped->type, FREE);
    EXPECT_EQ(open_descriptor_count(), descriptors + 1) << "the dropped stream's file is closed";

    ASSERT_EQ(kept->type, FILE_STREAM);
    for (const char* p = "still open\n"; *p; p++) file_putc(*p, stream_file(kept));
    file_close(stream_file(kept));
    set_stream_file(kept, NO_FILE);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    FILE* f = std::fopen(kept_name, "rb");
    ASSERT_NE(f, nullptr);
    char text[32] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, n), "still open\n");
    std::remove(kept_name);
    std::remove(dropped_name);
}

// Blocks count in TotalBytes while their node lives and are given back when it
// is swept. A Segment added meanwhile counts too, so its bytes are set aside.
// The budget is charged at least what the allocator took for the block, and
// nothing once it is given back.
TEST_F(HeapWorld, BlocksAreCountedAndGivenBack) {
    struct Case { const char* text; int vector_size; int32_t bytes; };
    for (const Case& c : {Case{"", -1, 1}, Case{"hello", -1, 6}, Case{nullptr, 0, 0},
                          Case{nullptr, 10, 40}, Case{nullptr, MAX_VECTOR_SIZE, 65532}}) {
        SCOPED_TRACE(c.text ? c.text : std::to_string(c.vector_size).c_str());
        collect_garbage();
        auto segment_bytes = [] { return NodeCount * 10 + SegmentCount * 6; };
        int32_t base = TotalBytes - segment_bytes();
        size_t base_charges = block_bytes_in_use();
        Node* value = c.text ? new_string(c.text) : new_vector(c.vector_size);
        {
            ProtectScope keep(&value);
            collect_garbage();
            EXPECT_EQ(TotalBytes - segment_bytes(), base + c.bytes);
            void* block = node_address(value);
            size_t taken = block ? malloc_usable_size(block) + sizeof(size_t) : 0;
            EXPECT_GE(block_bytes_in_use() - base_charges, taken);
            EXPECT_LE(block_bytes_in_use() - base_charges, block ? std::max<size_t>(32, taken + 16) : 0);
            if (c.text)
                EXPECT_EQ(string_length(value), static_cast<int>(std::strlen(c.text)) + 1);
            else
                EXPECT_EQ(vector_size(value), c.vector_size);
        }
        collect_garbage();
        EXPECT_EQ(value->type, FREE);
        EXPECT_EQ(TotalBytes - segment_bytes(), base);
        EXPECT_EQ(block_bytes_in_use(), base_charges);
    }
}

// A block past the budget is refused as one the system refuses: first a
// collection, and when that gives back blocks of garbage the block is had; when
// every block charged is still in use, the error, with the reserve released.
// While the reserve is in use, its block space serves blocks, which the budget
// is not charged; a collection that leaves room takes the reserve back.
Node* (*MakeBudgetBlock)();

TEST_F(HeapWorld, BlockPastTheBudgetIsRefusedAfterACollection) {
    struct Kind { const char* what; NodeType type; Node* (*make)(); const char* message; };
    const Kind kinds[] = {
        {"vector", ARRAY, [] { return new_vector(1000); }, "error: insufficient vector space"},
        {"string", STRING, [] { return new_string_buffer(4000); }, "error: insufficient string space"},
    };
    constexpr int BLOCKS = 80;   // their charges pass the reserve's block space
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        init_system();
        reserve_free_nodes(RESERVE_NODES + 2 * DEFAULT_ALLOC_COUNT);
        collect_garbage();
        ASSERT_TRUE(memory_reserve_held());
        size_t base = block_bytes_in_use();
        size_t charge = block_charge(4000);
        set_block_budget(base + BLOCKS * charge);
        for (int i = 0; i < BLOCKS; i++) k.make();   // garbage that fills the budget
        if (!GC_STRESS) {
            EXPECT_EQ(block_bytes_in_use(), base + BLOCKS * charge);
        }
        int32_t collections = GcCount;
        Node* kept = k.make();
        ProtectScope keep(&kept);
        EXPECT_GT(GcCount, collections) << "a collection made room";
        EXPECT_EQ(block_bytes_in_use(), base + charge);
        for (int i = 1; i < BLOCKS; i++) kept = new_cons(k.make(), kept);
        EXPECT_EQ(block_bytes_in_use(), base + BLOCKS * charge);
        MakeBudgetBlock = k.make;
        EXPECT_NE(error_report([] { MakeBudgetBlock(); }).find(k.message), std::string::npos);
        EXPECT_FALSE(memory_reserve_held()) << "the reserve is in use";
        Node* extra = k.make();
        EXPECT_NE(extra, NIL) << "from the reserve's block space";
        EXPECT_EQ(block_bytes_in_use(), base + BLOCKS * charge) << "which is not charged";
        extra = NIL;
        kept = NIL;
        collect_garbage();
        EXPECT_TRUE(memory_reserve_held()) << "taken back";
        EXPECT_EQ(block_bytes_in_use(), base);
        EXPECT_EQ(k.make()->type, k.type) << "and blocks are had again";
        set_block_budget(0);
    }
}

// The budget is charged no less than the allocator takes for a block, across
// the sizes a vector's or a string's block can have.
TEST(BlockCharge, CoversWhatTheAllocatorTakes) {
    for (size_t bytes : {1, 2, 8, 9, 16, 24, 25, 40, 41, 48, 100, 4000, 4096, 32767, 65532}) {
        void* p = std::malloc(bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_LE(malloc_usable_size(p) + sizeof(size_t), block_charge(bytes)) << bytes;
        std::free(p);
    }
}

TEST_F(HeapWorld, SmallFixnumsAndAllCharactersAreShared) {
    int32_t free_before = FreeCount;
    for (int32_t v : {-128, -1, 0, 1, 255}) {
        SCOPED_TRACE(v);
        Node* n = new_fixnum(v);
        EXPECT_EQ(n, new_fixnum(v));
        EXPECT_EQ(fixnum_value(n), v);
    }
    for (int code : {0, 65, 255}) {
        SCOPED_TRACE(code);
        Node* c = new_char(code);
        EXPECT_EQ(c, new_char(code));
        EXPECT_EQ(c->type, CHARACTER);
        EXPECT_EQ(char_code(c), code);
    }
    EXPECT_EQ(FreeCount, free_before) << "shared nodes take nothing from the FreeList";

    for (int32_t v : {-129, 256, 100000}) {
        SCOPED_TRACE(v);
        Node* first = new_fixnum(v);
        ProtectScope keep(&first);
        Node* second = new_fixnum(v);
        EXPECT_NE(first, second);
        EXPECT_EQ(fixnum_value(first), v);
        EXPECT_EQ(fixnum_value(second), v);
    }

    // The preset Segments are never swept: their nodes outlive every collection.
    Node* five = new_fixnum(5);
    Node* letter = new_char('A');
    collect_garbage();
    EXPECT_EQ(five->type, FIXNUM);
    EXPECT_EQ(fixnum_value(five), 5);
    EXPECT_EQ(letter->type, CHARACTER);
    EXPECT_EQ(new_fixnum(5), five);
}

TEST_F(HeapWorld, CharacterCodeOutOfRangeIsAnError) {
    EXPECT_EQ(error_report([] { new_char(256); }), "error: character code out of range - 256\n");
    EXPECT_EQ(error_report([] { new_char(-1); }), "error: character code out of range - -1\n");
    EXPECT_EQ(error_report([] { new_char(255); }), "");
}

// The counters before anything is allocated: the preset nodes count as free
// until the first sweep recounts.
TEST_F(HeapWorld, CountersOfAFreshHeapAndAfterTheFirstCollection) {
    init_memory();
    EXPECT_EQ(NodeCount, 640);
    EXPECT_EQ(FreeCount, 640) << "the 640 preset nodes count as free";
    EXPECT_EQ(SegmentCount, 2);
    EXPECT_EQ(AllocCount, 2000);
    EXPECT_EQ(TotalBytes, 384 * 10 + 6 + 256 * 10 + 6);
    EXPECT_EQ(GcCount, 0);
    collect_garbage();
    EXPECT_EQ(FreeCount, 0) << "the preset nodes are never free";
    EXPECT_EQ(NodeCount, 640);
    EXPECT_EQ(GcCount, 1);
}

// ROOM's six lines, written to *STANDARD-OUTPUT*. After a collection the free
// figure is exact: it matches the FreeList.
TEST_F(HeapWorld, RoomReportsTheCounters) {
    char name[] = "/tmp/klyve-room-XXXXXX";
    Node* sink = open_sink(name);
    ProtectScope keep(&sink);
    set_symbol_value(SymStandardOutput, sink);
    int32_t collections = GcCount;
    collect_garbage();
    print_memory_stats(stdout_putstr);
    std::string text = close_sink(sink, name);

    char expected[400];
    std::snprintf(expected, sizeof expected,
                  "Nodes:       %d\nFree nodes:  %d\nSegments:    %d\nAllocate:    2000\n"
                  "Total:       %d\nCollections: %d\n",
                  static_cast<int>(640 + (SegmentCount - 2) * 2000), free_list_length(),
                  static_cast<int>(SegmentCount), static_cast<int>(TotalBytes),
                  collections + 1);
    EXPECT_EQ(text, expected);
}

// Past 40,000 collections ROOM still counts them all: the count is not 16 bits.
TEST_F(HeapWorld, CollectionsCountBeyondSixteenBits) {
    char name[] = "/tmp/klyve-room-XXXXXX";
    Node* sink = open_sink(name);
    ProtectScope keep(&sink);
    set_symbol_value(SymStandardOutput, sink);
    GcCount = 40000;
    collect_garbage();
    print_memory_stats(stdout_putstr);
    std::string text = close_sink(sink, name);
    EXPECT_NE(text.find("\nCollections: 40001\n"), std::string::npos) << text;
}

// -- Routines registered with the collector, and the running guard ---------------------

Node* MarkedByTest = NIL;
void mark_test_root(void (*mark)(Node*)) { mark(MarkedByTest); }

// A registered marker's nodes live with no other reference, and the registration
// outlasts a heap release (init_system releases the heap and builds it anew).
TEST_F(HeapWorld, RegisteredRootMarkerKeepsItsNodes) {
    register_root_marker(mark_test_root);
    register_root_marker(mark_test_root);
    init_system();
    MarkedByTest = new_string("marked");
    Node* dropped = new_string("dropped");
    collect_garbage();
    ASSERT_TRUE(stringp(MarkedByTest));
    EXPECT_STREQ(string_text(MarkedByTest), "marked");
    EXPECT_EQ(dropped->type, FREE);
    MarkedByTest = NIL;
}

RunningGuard::Mark TestStretch;

// Enters the stretch and jumps out of it to target.
[[noreturn]] void run_stretch_and_jump(ContextFrame* target) {
    RunningGuard running(&TestStretch);
    EXPECT_TRUE(TestStretch.running());
    jump_to_context(target, CTX_THROW, NIL);
}

// The frame that the jump lands in lives here, so no loop variable of the caller
// is live across the jump.
void jump_out_of_stretch() {
    ContextFrame frame;
    begin_context(&frame, CTX_THROW, T);
    if (_setjmp(frame.resume) == 0) run_stretch_and_jump(&frame);
    end_context(&frame);
}

// Runs the stretch; a jump to a frame inside it comes back still running.
void run_stretch_with_inner_jump() {
    RunningGuard running(&TestStretch);
    ContextFrame inner;
    begin_context(&inner, CTX_THROW, T);
    if (_setjmp(inner.resume) == 0) {
        Node* local = NIL;
        ProtectScope keep(&local);
        jump_to_context(&inner, CTX_THROW, NIL);
    }
    end_context(&inner);
    EXPECT_TRUE(TestStretch.running()) << "a jump within the stretch keeps it running";
}

// A jump runs no destructor, yet leaves the stretch no longer running: at once,
// and also once later pushes have reached the EvalStack entry it left behind.
TEST_F(HeapWorld, RunningGuardIsClearedByAJumpOutOfItsStretch) {
    for (bool pushes_first : {false, true}) {
        SCOPED_TRACE(pushes_first ? "pushes over the entry first" : "checked at once");
        int top = EvalStackTop;
        jump_out_of_stretch();
        ASSERT_EQ(EvalStackTop, top);
        if (pushes_first) {
            Node* a = NIL;
            Node* b = NIL;
            ProtectScope keep(&a, &b);
            EXPECT_FALSE(TestStretch.running());
        }
        EXPECT_FALSE(TestStretch.running());
    }
    run_stretch_with_inner_jump();
    EXPECT_FALSE(TestStretch.running()) << "a normal exit leaves the stretch";
    {
        RunningGuard running(&TestStretch);
        TestStretch.clear();
        EXPECT_FALSE(TestStretch.running());
    }
}

// With AllocCount 0 the heap cannot grow: once the Segments are full the
// allocation fails with "insufficient node space". Every node of the heap is
// handed out first; the error then comes with the reserve in use, one Segment
// of its nodes, and nothing else added.
TEST_F(HeapWorld, AllocZeroStopsGrowth) {
    AllocCount = 0;
    int32_t segments = SegmentCount;
    int32_t nodes = NodeCount;
    static Node* hoard;
    hoard = NIL;
    ProtectScope keep(&hoard);
    std::string report = error_report([] {
        for (;;) hoard = new_cons(NIL, hoard);
    });
    EXPECT_EQ(report, "error: insufficient node space\n");
    EXPECT_FALSE(memory_reserve_held()) << "the reserve is in use";
    EXPECT_EQ(SegmentCount, segments + 1);
    EXPECT_EQ(NodeCount, nodes + RESERVE_NODES);
    EXPECT_FALSE(add_segment());
    EXPECT_EQ(free_list_length(), RESERVE_NODES) << "every node of the heap was handed out first";
    EXPECT_EQ(FreeCount, RESERVE_NODES);
    int length = 0;
    for (Node* p = hoard; p; p = cdr(p), length++) ASSERT_EQ(p->type, CONS);
    EXPECT_GT(length, 0);

    AllocCount = 2000;
    hoard = NIL;
    Node* pair = new_cons(NIL, NIL);
    EXPECT_EQ(pair->type, CONS) << "allocation works again once growth is allowed";
}

// add_segment makes Segments of AllocCount nodes, at most MAX_SEGMENT_NODES.
TEST_F(HeapWorld, AddSegmentSizes) {
    struct Case { int16_t alloc; bool added; int count; };
    for (const Case& c : {Case{0, false, 0}, Case{-5, false, 0}, Case{1, true, 1},
                          Case{MAX_SEGMENT_NODES, true, MAX_SEGMENT_NODES},
                          Case{7000, true, MAX_SEGMENT_NODES}}) {
        SCOPED_TRACE(c.alloc);
        AllocCount = c.alloc;
        int32_t nodes = NodeCount, free = FreeCount, total = TotalBytes;
        int32_t segments = SegmentCount;
        EXPECT_EQ(add_segment(), c.added);
        EXPECT_EQ(NodeCount, nodes + c.count);
        EXPECT_EQ(FreeCount, free + c.count);
        EXPECT_EQ(SegmentCount, segments + (c.added ? 1 : 0));
        EXPECT_EQ(TotalBytes, total + (c.added ? c.count * 10 + 6 : 0));
    }
}

}  // namespace
