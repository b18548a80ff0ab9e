// memory.cpp: Segments, the FreeList, blocks, the EvalStack and the collector.
// Every Segment is carved from one reserved address range so that a node
// reference fits in 32 bits; the range is never given back while the program runs.
#include "memory/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors/errors.h"
#include "memory/walk.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/stacks.h"

uint8_t* HeapBase = nullptr;
static size_t HeapReserved = 0;   // bytes of address range reserved
static size_t HeapUsed = 0;       // bytes handed to Segments (the first node starts past 0)
static size_t SegmentRoom = 0;    // bytes of the range that Segments may take; cells lie above
static Ref RangeFirst = 0;        // the range's first address as a reference
static uint32_t RangeBytes = 0;   // HeapReserved
Node* CellBase = nullptr;
Node* CellTop = nullptr;
Node* CellEnd = nullptr;
#ifdef KLYVE_CHECK_CELLS
Node* CellHigh = nullptr;
#endif
constexpr size_t HEAP_FIRST_NODE = 16;

Segment* SegmentList = nullptr;
static Segment* LastSegment = nullptr;
Segment* FixnumSegment = nullptr;
Segment* CharSegment = nullptr;
Node* FreeList = NIL;
int32_t FreeCount = 0;
int32_t NodeCount = 0;
int32_t SegmentCount = 0;
int16_t AllocCount = DEFAULT_ALLOC_COUNT;
int32_t TotalBytes = 0;
int32_t GcCount = 0;

Node* current_args = NIL;
Node* VarEnv = NIL;
Node* FunEnv = NIL;
Node* DynBindings = NIL;
Node* ObarraySymbol = NIL;
Node* GcFlagSymbol = NIL;
Node* GcHookSymbol = NIL;

// Until the first init_memory reserves the full stack, the smallest one serves.
static Node** FirstEvalStack[EVAL_STACK_ENTRIES + EVAL_STACK_RESERVE];
Node*** EvalStack = FirstEvalStack;
int EvalStackSlots = EVAL_STACK_ENTRIES + EVAL_STACK_RESERVE;
int EvalStackTop = EVAL_STACK_ENTRIES + EVAL_STACK_RESERVE;
int EvalStackFloor = EVAL_STACK_RESERVE;
int EvalStackLimit = EVAL_STACK_RESERVE;

static bool InCollection = false;   // marking and sweeping are under way
static void free_block(void* block, size_t bytes);

// The blocks' budget (memory.h) and the charges of the blocks in use.
static size_t BlockBudget = SIZE_MAX;
static size_t MeasuredBudget = 0;   // 0 until the first init_memory measures it
static size_t BlockBytes = 0;

// The bytes of the block n owns, 0 for none: a vector's elements, a string's text.
static size_t owned_block_bytes(const Node* n) {
    if (vector_layout(n)) return vector_data(n) ? size_t(vector_size(n)) * sizeof(Ref) : 0;
    if (n->type == STRING) return string_text(n) ? size_t(string_length(n)) : 0;
    return 0;
}

// The routines registered at start-up.
constexpr int MAX_ROOT_MARKERS = 8;
static RootMarker RootMarkers[MAX_ROOT_MARKERS];
static int RootMarkerCount = 0;
static BeforeCollection BeforeRoutine = nullptr;
static AfterCollection AfterRoutine = nullptr;

// -- The heap range --------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
// Frees the vector and string blocks of every node (the process is ending).
static void release_blocks_at_exit() {
    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        if (seg == FixnumSegment || seg == CharSegment) continue;
        for (int i = 0; i < seg->count; i++) {
            Node* n = &seg->nodes[i];
            if (owned_block_bytes(n)) {
                free_block(node_address(n), owned_block_bytes(n));
                set_node_address(n, nullptr);
                n->half = 0;
            }
        }
    }
}
#endif

// range bytes of address space, reserved wholly below 4 GiB (a reference is an
// address in 32 bits), or NULL. It tries a few fixed places low in the address
// space, where a program's own mappings seldom are (and below the shadow memory
// of the sanitizer build), then lets the system choose among the lowest 2 GiB
// where it can be asked to. A place the system does not give as asked is
// given back.
static void* reserve_low_range(size_t range) {
    constexpr uintptr_t LOW_END = uintptr_t(1) << 32;
    constexpr uintptr_t PLACES[] = {0x10000000, 0x20000000, 0x40000000, 0x80000000, 0xC0000000};
    auto fits = [&](void* p) {
        return p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) + range <= LOW_END;
    };
    const int prot = PROT_READ | PROT_WRITE;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    for (uintptr_t place : PLACES) {
        if (place + range > LOW_END) continue;
#ifdef MAP_FIXED_NOREPLACE
        void* p = mmap(reinterpret_cast<void*>(place), range, prot, flags | MAP_FIXED_NOREPLACE, -1, 0);
#else
        void* p = mmap(reinterpret_cast<void*>(place), range, prot, flags, -1, 0);
#endif
        if (fits(p)) return p;
        if (p != MAP_FAILED) munmap(p, range);
    }
#ifdef MAP_32BIT
    void* p = mmap(nullptr, range, prot, flags | MAP_32BIT, -1, 0);
    if (fits(p)) return p;
    if (p != MAP_FAILED) munmap(p, range);
#endif
    return nullptr;
}

// The nodes' share of the memory the process may use, at most 15/16 GiB, and
// the cell stack's share, at most a third of that: a call's frame and pairs are
// cells too, so a million nested calls need several million.
static bool reserve_heap() {
    if (HeapBase) return true;
    constexpr size_t LARGEST_SEGMENT_ROOM = (size_t(1) << 30) - (size_t(1) << 26);
    constexpr size_t SMALLEST_SEGMENT_ROOM = size_t(1) << 20;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t segments = share_of_memory(SEGMENT_SHARE);
    if (segments > LARGEST_SEGMENT_ROOM) segments = LARGEST_SEGMENT_ROOM;
    size_t cells = share_of_memory(CELL_STACK_SHARE);
    if (cells > LARGEST_SEGMENT_ROOM / 3) cells = LARGEST_SEGMENT_ROOM / 3;
    // Reserved, not committed: pages are backed only once a Segment touches them.
    // The cell stack lies above the Segments. A range the address space refuses
    // is tried again at half the size.
    for (; segments >= SMALLEST_SEGMENT_ROOM; segments /= 2, cells /= 2) {
        segments = segments / sizeof(Node) * sizeof(Node);
        size_t range = (segments + cells + page - 1) / page * page;
        void* p = reserve_low_range(range);
        if (p) {
            HeapBase = static_cast<uint8_t*>(p);
            HeapReserved = range;
            RangeFirst = ref_of(reinterpret_cast<Node*>(p));
            RangeBytes = static_cast<uint32_t>(range);
            HeapUsed = HEAP_FIRST_NODE;
            SegmentRoom = segments;
            CellBase = CellTop = reinterpret_cast<Node*>(HeapBase + SegmentRoom);
            CellEnd = CellBase + (range - SegmentRoom) / sizeof(Node);
#ifdef KLYVE_CHECK_CELLS
            CellHigh = CellBase;
#endif
#if defined(__SANITIZE_ADDRESS__)
            // Blocks are referenced from nodes, where the leak checker does not
            // look: give them back before it runs at exit, and have it look into
            // the range when it runs before (the fuzz targets check after inputs).
            std::atexit(release_blocks_at_exit);
            __lsan_register_root_region(p, range);
#endif
            return true;
        }
    }
    return false;
}

// The largest EvalStack the address space allows, reserved once.
void reserve_eval_stack() {
    static bool reserved = false;
    if (reserved) return;
    reserved = true;
    // Its share of the memory the process may use, and no more than deep
    // recursion needs.
    size_t slots = size_t(EVAL_STACK_LARGEST) + EVAL_STACK_RESERVE;
    size_t share = share_of_memory(EVAL_STACK_SHARE) / sizeof(Node**);
    if (share < slots) slots = share;
    for (; slots > size_t(EVAL_STACK_ENTRIES) + EVAL_STACK_RESERVE; slots /= 2) {
        void* p = mmap(nullptr, slots * sizeof(Node**), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) continue;
        EvalStack = static_cast<Node***>(p);
        EvalStackSlots = static_cast<int>(slots);
        EvalStackTop = EvalStackSlots;
        return;
    }
}

void limit_eval_stack(int entries) {
    int floor = EvalStackSlots - entries;
    EvalStackFloor = EvalStackLimit = floor > EVAL_STACK_RESERVE ? floor : EVAL_STACK_RESERVE;
}

void release_unused_eval_stack() {
    constexpr size_t KEEP = 64 << 10;   // bytes kept committed below the top
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (EvalStack == FirstEvalStack) return;
    uintptr_t start = reinterpret_cast<uintptr_t>(EvalStack);
    uintptr_t top = reinterpret_cast<uintptr_t>(EvalStack + EvalStackTop);
    if (top < start + KEEP + page) return;
    uintptr_t end = (top - KEEP) & ~(page - 1);
    if (end > start) madvise(EvalStack, end - start, MADV_DONTNEED);
}

void release_unused_cells() {
    constexpr size_t KEEP = 64 << 10;   // bytes kept committed above the top
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (!CellBase) return;
    uintptr_t start = (reinterpret_cast<uintptr_t>(CellTop) + KEEP + page - 1) & ~(page - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(CellEnd) & ~(page - 1);
#ifdef KLYVE_CHECK_CELLS
    end = reinterpret_cast<uintptr_t>(CellHigh) & ~(page - 1);
#endif
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

bool heap_contains(const Node* n) {
    if (!n || !HeapBase) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(n);
    if (p < HeapBase + HEAP_FIRST_NODE || p >= HeapBase + HeapUsed) return false;
    return (p - HeapBase - HEAP_FIRST_NODE) % sizeof(Node) == 0;
}

// -- Failure injection ------------------------------------------------------

static int64_t AllocationsMade[2];
static int64_t FailFrom[2];   // the allocation number from which each kind fails; 0: none

void fail_allocations_from(AllocationKind kind, int64_t n) {
    FailFrom[kind] = n > 0 ? AllocationsMade[kind] + n : 0;
}

int64_t allocations_made(AllocationKind kind) { return AllocationsMade[kind]; }

// Counts one allocation of the kind; true when it is to be refused.
static inline bool refused(AllocationKind kind) {
    int64_t number = ++AllocationsMade[kind];
    return FailFrom[kind] != 0 && number >= FailFrom[kind];
}

void* allocate_block(size_t bytes) { return refused(BLOCK_ALLOCATION) ? nullptr : std::malloc(bytes); }

// -- Segments --------------------------------------------------------------

// Headers taken ahead by reserve_segments, used before any other.
static Segment* ReservedHeaders = nullptr;

// The reserve's form (see memory.h): room in the range for one Segment of
// RESERVE_NODES, with ReserveHeader and the last Segment number kept for it;
// RESERVE_NODES free nodes on ReserveNodes; or handed to the running world.
enum ReserveForm { RESERVE_AS_ROOM, RESERVE_AS_NODES, RESERVE_IN_USE };
static ReserveForm Reserve = RESERVE_IN_USE;
static Segment* ReserveHeader = nullptr;
static Node* ReserveNodes = NIL;         // linked through cdr, as the FreeList is
static Node* ReserveNodesLast = NIL;
constexpr size_t RESERVE_ROOM_BYTES = size_t(RESERVE_NODES) * sizeof(Node);

// Makes seg the next Segment, of count nodes, at the end of the Segments' part of the range.
static Segment* link_segment(Segment* seg, int count) {
    size_t bytes = size_t(count) * sizeof(Node);
    seg->count = count;
    seg->nodes = reinterpret_cast<Node*>(HeapBase + HeapUsed);
    seg->next = nullptr;
    seg->number = SegmentCount + 1;
    HeapUsed += bytes;          // the range is zero-filled: every node starts FREE
    if (LastSegment)
        LastSegment->next = seg;
    else
        SegmentList = seg;
    LastSegment = seg;
    NodeCount += count;
    FreeCount += count;
    TotalBytes += count * 10 + 6;
    SegmentCount++;
    return seg;
}

Segment* new_segment(int count) {
    if (count <= 0 || !HeapBase) return nullptr;
    // Segment numbers name the Segments in node addresses; the numbers from
    // SCRATCH_SEGMENT_NUMBER on belong to the memory-access scratch area. A
    // reserve held as room keeps its Segment's number and room.
    bool room_held = Reserve == RESERVE_AS_ROOM;
    if (SegmentCount + 1 >= SCRATCH_SEGMENT_NUMBER - (room_held ? 1 : 0)) return nullptr;
    size_t bytes = size_t(count) * sizeof(Node);
    if (HeapUsed + bytes > SegmentRoom - (room_held ? RESERVE_ROOM_BYTES : 0)) return nullptr;
    Segment* seg = ReservedHeaders;
    if (seg)
        ReservedHeaders = seg->next;
    else if (!refused(SEGMENT_ALLOCATION))
        seg = static_cast<Segment*>(std::malloc(sizeof(Segment)));
    if (!seg) return nullptr;
    return link_segment(seg, count);
}

Node* heap_nodes() { return SegmentList ? SegmentList->nodes : nullptr; }

int32_t heap_node_count() {
    return HeapBase ? static_cast<int32_t>((HeapUsed - HEAP_FIRST_NODE) / sizeof(Node)) : 0;
}

int64_t heap_capacity_nodes() {
    if (!HeapBase && !reserve_heap()) return 0;
    return static_cast<int64_t>((SegmentRoom - HEAP_FIRST_NODE) / sizeof(Node));
}

bool reserve_segments(int segments, int64_t nodes) {
    if (nodes < 0 || nodes > heap_capacity_nodes() || segments >= SCRATCH_SEGMENT_NUMBER - 1) return false;
    for (int i = 0; i < segments; i++) {
        Segment* seg = refused(SEGMENT_ALLOCATION) ? nullptr
                                                    : static_cast<Segment*>(std::malloc(sizeof(Segment)));
        if (!seg) {
            drop_reserved_segments();
            return false;
        }
        seg->next = ReservedHeaders;
        ReservedHeaders = seg;
    }
    return true;
}

static bool HeapRebuilt = false;   // release_heap has run; the new heap holds no reserve yet
static bool hold_reserve_room();

void drop_reserved_segments() {
    while (Segment* seg = ReservedHeaders) {
        ReservedHeaders = seg->next;
        std::free(seg);
    }
    // The last step of a restore: the rebuilt heap holds its reserve as room.
    // Where the range has none left (the image's world filled it) the reserve is
    // in use, as it was for the world that wrote such an image, until a
    // collection frees enough to take it back: taken from the image's free nodes
    // at once, it could leave the restored world none.
    if (HeapRebuilt) {
        HeapRebuilt = false;
        hold_reserve_room();
    }
}

// The nodes of a new Segment onto the FreeList in address order, so that its
// last node ends up first.
static void free_segment_nodes(Segment* seg) {
    for (int i = 0; i < seg->count; i++) {
        Node* n = &seg->nodes[i];
        n->b = ref_of(FreeList);
        FreeList = n;
    }
}

bool add_segment() {
    if (AllocCount <= 0) return false;
    // A Segment's byte count must fit in 16 bits: larger requests are limited.
    int count = AllocCount > MAX_SEGMENT_NODES ? MAX_SEGMENT_NODES : AllocCount;
    Segment* seg = new_segment(count);
    if (!seg) return false;
    free_segment_nodes(seg);
    return true;
}

// -- The reserve -------------------------------------------------------------

// The reserve's block space: one area, taken at the first start-up and kept for
// the life of the process. While the reserve is in use, a block the system
// refuses is cut from it, each after the one before; the area is whole again
// once every block cut from it has been released.
static uint8_t* BlockArea = nullptr;
static size_t BlockAreaUsed = 0;
static int BlockAreaBlocks = 0;   // blocks cut from it and not released yet

static void take_block_area() {
    if (BlockArea) return;
    void* p = mmap(nullptr, RESERVE_BLOCK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) BlockArea = static_cast<uint8_t*>(p);
}

static bool in_block_area(const void* block) {
    const uint8_t* p = static_cast<const uint8_t*>(block);
    return BlockArea && p >= BlockArea && p < BlockArea + RESERVE_BLOCK_BYTES;
}

static void* cut_from_block_area(size_t bytes) {
    constexpr size_t ALIGN = alignof(std::max_align_t);
    size_t size = (bytes + ALIGN - 1) & ~(ALIGN - 1);
    if (!BlockArea || size > RESERVE_BLOCK_BYTES - BlockAreaUsed) return nullptr;
    void* block = BlockArea + BlockAreaUsed;
    BlockAreaUsed += size;
    BlockAreaBlocks++;
    return block;
}

// Every block a node owns is given back through here; bytes is its size.
static void free_block(void* block, size_t bytes) {
    if (!in_block_area(block)) {
        std::free(block);
        BlockBytes -= block_charge(bytes);
        return;
    }
    if (--BlockAreaBlocks == 0) BlockAreaUsed = 0;
}

bool memory_reserve_held() { return Reserve != RESERVE_IN_USE; }

// Holds the reserve as room for one Segment at the end of the Segments' part of
// the range, with its header and the last Segment number; false when the range
// or the numbers have none left or no header can be had. Only a heap just made
// holds it so: its figures are then those of a heap without a reserve.
static bool hold_reserve_room() {
    if (!HeapBase || HeapUsed + RESERVE_ROOM_BYTES > SegmentRoom) return false;
    if (SegmentCount + 1 >= SCRATCH_SEGMENT_NUMBER) return false;
    // Not a Segment allocation of the world's: the failure injection never refuses it.
    if (!ReserveHeader) ReserveHeader = static_cast<Segment*>(std::malloc(sizeof(Segment)));
    if (!ReserveHeader) return false;
    Reserve = RESERVE_AS_ROOM;
    return true;
}

// Moves the first RESERVE_NODES nodes of the FreeList, which holds at least as
// many, to ReserveNodes.
static void hold_free_nodes() {
    Node* last = FreeList;
    for (int i = 1; i < RESERVE_NODES; i++) last = deref(last->b);
    ReserveNodes = FreeList;
    ReserveNodesLast = last;
    FreeList = deref(last->b);
    last->b = 0;
    FreeCount -= RESERVE_NODES;
}

// Blocks of the reserve's size can be had again, within the budget and from the
// system: a session whose blocks were refused has given some back, or the
// system has more.
static bool block_space_returned() {
    if (BlockBytes + block_charge(RESERVE_BLOCK_BYTES) > BlockBudget) return false;
    void* p = allocate_block(RESERVE_BLOCK_BYTES);
    std::free(p);
    return p != nullptr;
}

// After a sweep. Held nodes are FREE, so the sweep has put them on the FreeList
// again: they are held once more. A reserve in use is taken back, as free
// nodes, by a collection that leaves its nodes and AllocCount free while blocks
// can be had again; the collections that the collect-always build adds before
// every allocation do not take it back, or a heap that AllocCount 0 keeps full
// would refuse every allocation after the first failure.
static void settle_reserve(bool may_take_back) {
    if (Reserve == RESERVE_AS_NODES) {
        hold_free_nodes();
        return;
    }
    if (Reserve != RESERVE_IN_USE || !may_take_back) return;
    if (FreeCount < RESERVE_NODES + (AllocCount > 0 ? AllocCount : 0) || !block_space_returned()) return;
    hold_free_nodes();
    NodeCount -= RESERVE_NODES;
    TotalBytes -= RESERVE_NODES * 10;
    Reserve = RESERVE_AS_NODES;
}

// Hands the reserve to the running world: its nodes go onto the FreeList, and
// its block space serves the blocks the system refuses. False when it is in use
// already.
static bool release_reserve() {
    switch (Reserve) {
    case RESERVE_AS_ROOM: {
        Segment* seg = ReserveHeader;
        ReserveHeader = nullptr;
        Reserve = RESERVE_IN_USE;   // the room and the number are the world's now
        free_segment_nodes(link_segment(seg, RESERVE_NODES));
        return true;
    }
    case RESERVE_AS_NODES:
        // A refused block leaves the FreeList as it was: the held nodes go in front.
        ReserveNodesLast->b = ref_of(FreeList);
        FreeList = ReserveNodes;
        ReserveNodes = ReserveNodesLast = NIL;
        FreeCount += RESERVE_NODES;
        NodeCount += RESERVE_NODES;
        TotalBytes += RESERVE_NODES * 10;
        Reserve = RESERVE_IN_USE;
        return true;
    case RESERVE_IN_USE:
        break;
    }
    return false;
}

// No free node even after find_memory: the error, on the reserve; with the
// reserve spent too, the end of the process.
[[noreturn]] static void node_space_exhausted() {
    if (!release_reserve()) fatal_error("insufficient memory");
    abort_with_error("insufficient node space");
}

// A block of bytes refused even after find_memory: the error, on the reserve,
// or, with the reserve in use, a block cut from its block space (zero-filled).
// With that spent too the error comes again: unlike a node, a block is not
// needed to read and evaluate the forms that free memory.
static void* refused_block(size_t bytes, const char* message) {
    if (release_reserve()) signal_error_at_form(message);
    void* block = cut_from_block_area(bytes);
    if (!block) signal_error_at_form(message);
    std::memset(block, 0, bytes);
    return block;
}

// After a collection for a node the heap is kept at least four times its live
// data (and AllocCount nodes free), so that a collection's cost, which grows
// with the live data, is paid once for three times as many allocations:
// consing costs the same however much stays alive, and the marking is a third
// of what a heap of twice the live data would cost, for twice the memory. The
// stack roots in use, EvalStack entries and cells of the cell stack, are work
// of every collection too: a deep recursion that keeps little alive would
// otherwise mark all of them once every few allocations, and so take time that
// grows with the square of its depth. One more free node for each of them makes
// that work too a constant per allocation, at little memory (three for each
// would make a recursion a million deep hold a heap of hundreds of megabytes).
// A refused block only needs the blocks that the collection gave back, so it
// grows the old way: one Segment when fewer than AllocCount nodes are free.
void find_memory(MemoryWant want) {
    collect_garbage();
    if (want == FOR_BLOCK) {
        if (FreeCount < AllocCount) add_segment();
        return;
    }
    int64_t roots = int64_t(EvalStackSlots - EvalStackTop) + (CellTop - CellBase);
    while (FreeCount < AllocCount || FreeCount < FREE_PER_LIVE * int64_t(NodeCount - FreeCount) + roots)
        if (!add_segment()) break;   // refused: what is free is used first
}

static size_t measure_block_budget();

void init_memory() {
    release_heap();
    reserve_eval_stack();
    EvalStackTop = EvalStackSlots;
    AllocCount = DEFAULT_ALLOC_COUNT;
    if (!reserve_heap()) fatal_error("insufficient memory");
    if (!MeasuredBudget) BlockBudget = MeasuredBudget = measure_block_budget();
    FixnumSegment = new_segment(384);
    if (!FixnumSegment) fatal_error("insufficient memory");
    PresetFixnumZero = &FixnumSegment->nodes[128];
    for (int i = 0; i < 384; i++) {
        Node* n = &FixnumSegment->nodes[i];
        n->type = FIXNUM;
        n->a = static_cast<uint32_t>(i - 128);
    }
    CharSegment = new_segment(256);
    if (!CharSegment) fatal_error("insufficient memory");
    for (int i = 0; i < 256; i++) {
        Node* n = &CharSegment->nodes[i];
        n->type = CHARACTER;
        n->a = static_cast<uint32_t>(i);
    }
    take_block_area();
    HeapRebuilt = false;
    hold_reserve_room();
}

// A file whose stream is gone, closed by the sweep or a heap release: a failure
// to write its last bytes can be signalled to no one, so the console names it.
static void close_swept_file(int handle) {
    if (!file_close(handle)) console_notice("error: file write error - file closed by the collector");
}

uint32_t CodeEpoch = 0;
uint32_t HeapGeneration = 0;

void release_heap() {
    HeapGeneration++;   // no analysis of the old heap's code is used again
    CodeEpoch++;
    for (Segment* seg = SegmentList; seg;) {
        if (seg != FixnumSegment && seg != CharSegment) {
            for (int i = 0; i < seg->count; i++) {
                Node* n = &seg->nodes[i];
                if (owned_block_bytes(n))
                    free_block(node_address(n), owned_block_bytes(n));
                else if (n->type == FILE_STREAM && stream_file(n) != NO_FILE)
                    close_swept_file(stream_file(n));
            }
        }
        Segment* next = seg->next;
        std::free(seg);
        seg = next;
    }
    CellTop = CellBase;
    if (HeapBase && HeapUsed > HEAP_FIRST_NODE) {
        // Give the pages back zeroed, so that new Segments start FREE again.
        madvise(HeapBase, HeapUsed, MADV_DONTNEED);
        HeapUsed = HEAP_FIRST_NODE;
    }
    SegmentList = LastSegment = FixnumSegment = CharSegment = nullptr;
    FreeList = NIL;
    // The reserve's room and nodes were the old heap's; its block space is whole.
    Reserve = RESERVE_IN_USE;
    ReserveNodes = ReserveNodesLast = NIL;
    HeapRebuilt = true;
    FreeCount = NodeCount = TotalBytes = 0;
    SegmentCount = GcCount = 0;
    current_args = VarEnv = FunEnv = DynBindings = NIL;
    ObarraySymbol = GcFlagSymbol = GcHookSymbol = NIL;
    watch_duty_symbols(NIL, NIL);   // the symbols go with the heap
    EvalStackTop = EvalStackSlots;
    EvalStackFloor = EvalStackLimit = EVAL_STACK_RESERVE;
}

// -- Nodes -----------------------------------------------------------------

static void collect(bool may_take_back);

// The collect-always build's collection before each node and block is handed out.
static inline void stress_collection() {
    if (GC_STRESS && !InCollection) collect(false);
}

static inline Node* take_free_node(NodeType type) {
    Node* n = FreeList;
    FreeList = deref(n->b);
    FreeCount--;
    n->type = type;
    n->b = 0;
    return n;
}

Node* new_node_collecting(NodeType type) {
    stress_collection();
    if (!FreeList) {
        find_memory(FOR_NODE);
        if (!FreeList) node_space_exhausted();
    }
    return take_free_node(type);
}

Node* new_cons_collecting(Node* a, Node* d) {
    if (GC_STRESS || !FreeList) {
        ProtectScope keep(&a, &d);
        stress_collection();
        if (!FreeList) {
            find_memory(FOR_NODE);
            if (!FreeList) node_space_exhausted();
        }
    }
    Node* n = take_free_node(CONS);
    n->a = ref_of(a);
    n->b = ref_of(d);
    return n;
}

// -- The cell stack --------------------------------------------------------

void cell_stack_overflow() { abort_with_error("evaluation stack overflow"); }

Node* copy_stack_cells(Node* list) {
    return copy_stack_cells_by(list, [](Node* element) { return element; });
}

// -- Blocks ----------------------------------------------------------------

// A block of bytes (zero-filled when zeroed) charged charge, or NULL when the
// budget or the system refuses it. Only a block the system hands out is
// charged: one cut from the reserve's block space is not.
static inline void* budgeted_block(size_t bytes, size_t charge, bool zeroed) {
    if (refused(BLOCK_ALLOCATION) || BlockBytes + charge > BlockBudget) return nullptr;
    void* p = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
    if (p) BlockBytes += charge;
    return p;
}

Ref* obtain_vector_block(int size) {
    size_t bytes = size_t(size) * sizeof(Ref);
    size_t charge = block_charge(bytes);
    stress_collection();
    void* p = budgeted_block(bytes, charge, true);
    if (!p) {
        find_memory(FOR_BLOCK);
        p = budgeted_block(bytes, charge, true);
        if (!p) p = refused_block(bytes, "insufficient vector space");
    }
    TotalBytes += static_cast<int32_t>(bytes);
    return static_cast<Ref*>(p);
}

char* obtain_string_block(int bytes) {
    size_t charge = block_charge(static_cast<size_t>(bytes));
    stress_collection();
    void* p = budgeted_block(static_cast<size_t>(bytes), charge, false);
    if (!p) {
        find_memory(FOR_BLOCK);
        p = budgeted_block(static_cast<size_t>(bytes), charge, false);
        if (!p) p = refused_block(static_cast<size_t>(bytes), "insufficient string space");
    }
    TotalBytes += bytes;
    return static_cast<char*>(p);
}

void release_vector_block(Node* n) {
    if (vector_size(n) != 0) {
        free_block(node_address(n), size_t(vector_size(n)) * sizeof(Ref));
        TotalBytes -= vector_size(n) * 4;
    }
    n->half = 0;
    set_node_address(n, nullptr);
}

void release_string_block(Node* n) {
    if (string_text(n)) {
        free_block(string_text(n), static_cast<size_t>(string_length(n)));
        TotalBytes -= string_length(n);
    }
    n->half = 0;
    set_node_address(n, nullptr);
}

void count_block(size_t bytes) {
    TotalBytes += static_cast<int32_t>(bytes);
    BlockBytes += block_charge(bytes);
}

size_t block_budget() { return BlockBudget; }
size_t block_bytes_in_use() { return BlockBytes; }
void set_block_budget(size_t bytes) { BlockBudget = bytes ? bytes : MeasuredBudget; }

// -- The EvalStack -----------------------------------------------------------

void check_eval_stack(int n) {
    if (EvalStackTop - n >= EvalStackLimit) return;
    if (EvalStackLimit < EvalStackFloor) fatal_error("evaluation stack overflow");
    EvalStackLimit = EvalStackFloor - EVAL_STACK_RESERVE;
    abort_with_error("evaluation stack overflow");
}

// -- Marking -----------------------------------------------------------------
// A node is marked when first reached. A CONS, UNNAMED_STREAM or vector-layout
// node whose fields are still to be looked into waits on the MarkStack, and the
// stack is taken last in, first out: a cons goes on into its car while its cdr
// waits, or straight on to its cdr when the car needs no looking into, so a long
// list costs no stack at all. The stack has a fixed size, so the native stack and
// the memory used stay bounded however deeply structures nest. When it is full, a
// cons is marked by pointer reversal instead, which needs no memory; a vector
// that finds no room is left marked, the overflow is remembered and the heap is
// rescanned afterwards for marked vectors whose elements may not have been
// reached.

constexpr size_t MARK_STACK_ENTRIES = size_t(1) << 20;   // 4 MiB of references
static Ref MarkStack[MARK_STACK_ENTRIES];
static size_t MarkStackSize = 0;
static size_t MarkStackLimit = MARK_STACK_ENTRIES;
static bool MarkOverflow = false;

constexpr uint32_t PAIR_TYPES = 1u << CONS | 1u << UNNAMED_STREAM;
constexpr uint32_t VECTOR_TYPES = 1u << SYMBOL | 1u << OBJECT | 1u << ARRAY | 1u << CLOSURE;
constexpr uint32_t LEAF_TYPES = ~(PAIR_TYPES | VECTOR_TYPES | 1u << FREE);

// The blocks' budget: what the memory the process may keep resident leaves
// once every stack and the heap's range are full (the native stack, the
// EvalStack and the backtrace record sized from it, a third as large, the
// Segments and the cell stack, the mark stack, the reserve's block space), less
// the program's own share. The address-space limit plays no part: under it the
// stacks and the range are smaller, and the system refuses blocks itself.
static size_t measure_block_budget() {
    size_t limit = resident_memory_limit();
    size_t eval_stack = size_t(EvalStackSlots) * sizeof(Node**);
    size_t taken = native_stack_size() + eval_stack + eval_stack / 3 + HeapReserved + sizeof MarkStack +
                   RESERVE_BLOCK_BYTES + limit / 1000 * PROGRAM_SHARE;
    size_t left = limit > taken ? limit - taken : 0;
    return left > BLOCK_BUDGET_FLOOR ? left : BLOCK_BUDGET_FLOOR;
}

void set_mark_stack_limit(size_t entries) {
    MarkStackLimit = entries == 0 || entries > MARK_STACK_ENTRIES ? MARK_STACK_ENTRIES : entries;
}

static inline bool has_elements(const Node* v) { return vector_size(v) > 0 && vector_data(v); }

// A reference into the heap's range, NIL excluded (the range lies above address
// 0): only such a reference is followed. One that lies outside, which no node
// can hold, is passed over, as a stale reference to a FREE node is.
static inline bool in_range(Ref r) { return r - RangeFirst < RangeBytes; }

// The type, the flags and the 16-bit field of a node, read as one word, and a
// FREE node's first eight bytes (type, flags, that field and the first half),
// written as one: the layout of Node puts them first, in this order.
static_assert(offsetof(Node, type) == 0 && offsetof(Node, flags) == 1 &&
              offsetof(Node, half) == 2 && offsetof(Node, a) == 4 && offsetof(Node, b) == 8);
static_assert(std::endian::native == std::endian::little, "the flags are the second byte of the word");
constexpr uint32_t HEAD_MARK = uint32_t(MARK) << 8;
static_assert(NODE_TYPE_COUNT <= 32, "a type's bit is found by a shift of a 32-bit mask");
// The bit of the type in a head word, tested by a shift of the mask: every
// type is below 32.
static inline bool type_in(uint32_t types, uint32_t head) { return (types >> (head & 31)) & 1; }

// Marks n if it is not marked yet; true when its fields are still to be looked
// into. A FREE node is never a value: a stale reference to one is passed over,
// so the FreeList chain is not followed.
static inline bool reach(Node* n) {
    uint32_t head;
    std::memcpy(&head, n, sizeof head);
    if (head & HEAD_MARK) return false;
    if (type_in(LEAF_TYPES, head)) {
        n->flags |= MARK;
        return false;
    }
    if ((head & 0xff) == FREE) return false;
    n->flags |= MARK;
    return true;
}

// Marks everything reachable from root through conses by pointer reversal; a
// vector met on the way is marked and left to the stack (or to the rescan).
static void mark_reversing(Node* root) {
    Node* prev = NIL;
    Node* cur = root;
descend:
    // As in reach, a stale reference to a FREE node is passed over, so the
    // FreeList chain is not followed or reversed.
    while (!(cur->flags & MARK) && cur->type != FREE) {
        if (cur->type == CONS || cur->type == UNNAMED_STREAM) {
            if (in_range(cur->a)) {
                cur->flags |= MARK | LEFT;
                Node* first = deref(cur->a);
                cur->a = ref_of(prev);
                prev = cur;
                cur = first;
                continue;
            }
            if (in_range(cur->b)) {
                cur->flags |= MARK;
                Node* second = deref(cur->b);
                cur->b = ref_of(prev);
                prev = cur;
                cur = second;
                continue;
            }
            cur->flags |= MARK;
            break;
        }
        cur->flags |= MARK;
        if (vector_layout(cur) && has_elements(cur)) {
            if (MarkStackSize < MarkStackLimit)
                MarkStack[MarkStackSize++] = ref_of(cur);
            else
                MarkOverflow = true;
        }
        break;
    }
    while (prev) {
        if (prev->flags & LEFT) {
            prev->flags &= static_cast<uint8_t>(~LEFT);
            Node* up = deref(prev->a);
            prev->a = ref_of(cur);
            if (in_range(prev->b)) {
                cur = deref(prev->b);
                prev->b = ref_of(up);
                goto descend;      // prev stays: its second field now holds up
            }
            cur = prev;
            prev = up;
        } else {
            Node* up = deref(prev->b);
            prev->b = ref_of(cur);
            cur = prev;
            prev = up;
        }
    }
}

// n has just been reached and waits to be looked into: onto the stack, or, when
// it is full, a cons is marked by reversal at once and a vector left to the rescan.
static inline void defer(Node* n) {
    if (MarkStackSize < MarkStackLimit) {
        MarkStack[MarkStackSize++] = ref_of(n);
    } else if (n->type == CONS || n->type == UNNAMED_STREAM) {
        n->flags &= static_cast<uint8_t>(~MARK);
        mark_reversing(n);
    } else {
        MarkOverflow = true;
    }
}

// Looks into n, just marked, and into everything it leads to that is not marked
// yet. The stack is empty on entry and again on return.
static void trace(Node* n) {
    for (;;) {
        if ((1u << n->type) & PAIR_TYPES) {
            Ref a = n->a;
            Ref d = n->b;
            Node* first = deref(a);
            Node* second = deref(d);
            bool more_first = in_range(a) && reach(first);
            bool more_second = in_range(d) && reach(second);
            if (more_first) {
                if (more_second) defer(second);
                n = first;
                continue;
            }
            if (more_second) {
                n = second;
                continue;
            }
        } else if (has_elements(n)) {
            const Ref* data = vector_data(n);
            const Ref* const end = data + vector_size(n);
            for (; data != end; data++) {
                Ref e = *data;
                if (in_range(e)) {
                    Node* element = deref(e);
                    if (reach(element)) defer(element);
                }
            }
        }
        if (MarkStackSize == 0) return;
        n = deref(MarkStack[--MarkStackSize]);
    }
}

// After an overflow: looks again into the elements of every marked vector,
// until a pass ends without one.
static void rescan_marked_vectors() {
    while (MarkOverflow) {
        MarkOverflow = false;
        for (Segment* seg = SegmentList; seg; seg = seg->next) {
            if (seg == FixnumSegment || seg == CharSegment) continue;
            for (int i = 0; i < seg->count; i++) {
                Node* n = &seg->nodes[i];
                if ((n->flags & MARK) && vector_layout(n) && has_elements(n)) trace(n);
            }
        }
    }
}

// Only nodes of the heap are marked: a placeholder outside it is passed over.
static void mark_node(Node* root) {
    if (!root || !heap_contains(root)) return;
    if (reach(root)) trace(root);
    if (MarkOverflow) rescan_marked_vectors();
}

// -- Sweeping ----------------------------------------------------------------
// One pass over each Segment in address order. The common cases stay cheap: a
// marked node only has its flags cleared; an unmarked one that owns nothing
// (a FREE node among them) is cleared and pushed onto the FreeList. Only a
// vector-layout node, a STRING or a FILE_STREAM gives something back first.

constexpr uint32_t OWNING_TYPES = VECTOR_TYPES | 1u << STRING | 1u << FILE_STREAM;

static void release_owned(Node* n) {
    switch (n->type) {
    case SYMBOL: case OBJECT: case ARRAY: case CLOSURE:
        release_vector_block(n);
        break;
    case STRING:
        release_string_block(n);
        break;
    case FILE_STREAM:
        if (stream_file(n) != NO_FILE) close_swept_file(stream_file(n));
        break;
    default:
        break;
    }
}

// One node of a sweep: false when it stays (its flags are cleared), true when
// it has become FREE and been pushed onto free_list.
template <bool KEEP_IN_USE>
[[gnu::always_inline]] static inline bool sweep_node(Node* n, Ref& free_list) {
    uint32_t head;
    std::memcpy(&head, n, sizeof head);
    if (KEEP_IN_USE ? (head & 0xff) != FREE : (head & HEAD_MARK) != 0) {
        n->flags = 0;
        return false;
    }
    if (type_in(OWNING_TYPES, head)) [[unlikely]]
        release_owned(n);
    const uint64_t free_head = 0;   // FREE, no flags, first half NIL
    std::memcpy(n, &free_head, sizeof free_head);
    n->b = free_list;
    free_list = ref_of(n);
    return true;
}

// KEEP_IN_USE, for a heap just rebuilt from an image: every node that is not
// FREE stays, marked or not. The nodes that stay are counted, not the freed
// ones, for after a collection they are the fewer; the loop takes four nodes a
// pass, so that its own test is paid once for the four, and the nodes of a
// Segment past the last four are taken one by one.
template <bool KEEP_IN_USE>
static void sweep_segments() {
    Ref free_list = 0;
    int32_t swept = 0;
    int32_t kept = 0;
    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        if (seg == FixnumSegment || seg == CharSegment) continue;
        Node* n = seg->nodes;
        Node* const fours_end = n + (seg->count & ~3);
        for (; n != fours_end; n += 4) {
            kept += !sweep_node<KEEP_IN_USE>(n, free_list);
            kept += !sweep_node<KEEP_IN_USE>(n + 1, free_list);
            kept += !sweep_node<KEEP_IN_USE>(n + 2, free_list);
            kept += !sweep_node<KEEP_IN_USE>(n + 3, free_list);
        }
        for (Node* const end = seg->nodes + seg->count; n != end; n++) kept += !sweep_node<KEEP_IN_USE>(n, free_list);
        swept += seg->count;
    }
    // The counters are exact once the sweep ends: the routine run after the
    // collection (the *GC-HOOK* call) and ROOM read them.
    FreeList = deref(free_list);
    FreeCount = swept - kept;
}

void link_free_nodes() { sweep_segments<true>(); }

// -- The collector -----------------------------------------------------------

void register_root_marker(RootMarker marker) {
    for (int i = 0; i < RootMarkerCount; i++)
        if (RootMarkers[i] == marker) return;
    if (RootMarkerCount == MAX_ROOT_MARKERS) fatal_error("too many root markers");
    RootMarkers[RootMarkerCount++] = marker;
}

void set_collection_routines(BeforeCollection before, AfterCollection after) {
    BeforeRoutine = before;
    AfterRoutine = after;
}

// The routine before may itself collect (its output allocates); each nested
// collection has its own state word.
static void collect(bool may_take_back) {
    int state = BeforeRoutine ? BeforeRoutine() : 0;
    InCollection = true;
    mark_node(ObarraySymbol);
    mark_node(current_args);
    mark_node(VarEnv);
    mark_node(FunEnv);
    mark_node(DynBindings);
    for (int i = EvalStackTop; i < EvalStackSlots; i++) mark_node(*EvalStack[i]);
    for (Node* cell = CellBase; cell < CellTop; cell++) {
        mark_node(car(cell));
        mark_node(cdr(cell));
    }
    // The interpreter's own state: the active context frames and the forms under
    // evaluation, which error reports and backtraces name, the classes and the
    // process-wide symbol references.
    for (int i = 0; i < RootMarkerCount; i++) RootMarkers[i](mark_node);
#ifdef KLYVE_CHECK_CELLS
    // The test builds check that no heap node reaches a cell, in use or given
    // back: marking would have passed through it. A cell's flags are cleared
    // when it is taken, and nothing else marks one.
    for (Node* cell = CellBase; cell < CellHigh; cell++)
        if (cell->flags & MARK) {
            std::fputs(cell < CellTop ? "a heap node refers to a cell of the cell stack\n"
                                      : "a heap node refers to a cell given back\n",
                       stderr);
            std::abort();
        }
#endif
    sweep_segments<false>();
    settle_reserve(may_take_back);
    InCollection = false;
    GcCount++;
    if (AfterRoutine) AfterRoutine(state);
}

void collect_garbage() { collect(true); }

// -- Statistics ----------------------------------------------------------------

void print_memory_stats(void (*put)(const char* text)) {
    char text[64];
    std::snprintf(text, sizeof text, "Nodes:       %" PRId32 "\n", NodeCount);
    put(text);
    std::snprintf(text, sizeof text, "Free nodes:  %" PRId32 "\n", FreeCount);
    put(text);
    std::snprintf(text, sizeof text, "Segments:    %d\n", SegmentCount);
    put(text);
    std::snprintf(text, sizeof text, "Allocate:    %d\n", AllocCount);
    put(text);
    std::snprintf(text, sizeof text, "Total:       %" PRId32 "\n", TotalBytes);
    put(text);
    std::snprintf(text, sizeof text, "Collections: %d\n", GcCount);
    put(text);
}

// The free count shows its low 16 bits as a signed number.
void print_status_line(void (*put)(const char* text)) {
    char text[96];
    std::snprintf(text, sizeof text, "\n[ Free: %d, GC calls: %d, Total: %ld ]",
                  static_cast<int>(FreeCount), static_cast<int>(GcCount),
                  static_cast<long>(TotalBytes));
    put(text);
}
