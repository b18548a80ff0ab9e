// memory.h: the memory manager. Segments of nodes inside one reserved address
// range, the FreeList, vector and string blocks, the EvalStack on which native
// routines protect node references, and the mark-and-sweep collector.
#pragma once
#include <cstddef>
#include <cstdint>
#include "memory/node.h"

// A Segment: count nodes, linked in creation order. The header lives outside
// the heap range; nodes points into it.
struct Segment {
    int count;
    Node* nodes;
    Segment* next;
    int number;                  // 1 for the FixnumSegment, 2 for the CharSegment, ...
};

extern Segment* SegmentList;
extern Segment* FixnumSegment;
extern Segment* CharSegment;
extern Node* FreeList;
extern int32_t FreeCount;
extern int32_t NodeCount;
extern int32_t SegmentCount;
extern int16_t AllocCount;
extern int32_t TotalBytes;
extern int32_t GcCount;

// Roots besides the EvalStack and the ObarraySymbol (the evaluator's state).
extern Node* current_args;
extern Node* VarEnv;
extern Node* FunEnv;
extern Node* DynBindings;
extern Node* ObarraySymbol;
// *GC-FLAG* and *GC-HOOK*, NIL until interned. The collector never reads them:
// the report and the hook call, registered at start-up, do. They are kept here,
// apart from the interned symbols, because release_heap clears them: a
// collection that starts while a restored world's symbols are being linked
// again (init_symbols allocates) then neither reports nor calls a hook, while
// the other symbol references still name nodes of the old heap.
extern Node* GcFlagSymbol;
extern Node* GcHookSymbol;

// A Segment may hold at most this many nodes (its byte count, count x 10 + 6,
// must fit in 16 bits).
constexpr int MAX_SEGMENT_NODES = 6553;
constexpr int DEFAULT_ALLOC_COUNT = 2000;
// The first Segment number that is not a Segment's: the scratch area of the
// memory-access built-ins (addresses 0xF0000000 to 0xF000FFFF).
constexpr int SCRATCH_SEGMENT_NUMBER = 0xF000;

// Start-up; fatal "insufficient memory" when refused. Safe to call again: it
// releases everything first (a Workspace restore rebuilds the heap this way).
void init_memory();

// Segments. new_segment counts the nodes but does not free them; NULL when refused.
Segment* new_segment(int count);
// The most nodes the heap's range can hold, all Segments counted.
int64_t heap_capacity_nodes();
// For replacing the heap (RESTORE): takes, while the running heap still stands,
// the headers of that many Segments, and checks that the range can hold that
// many nodes once release_heap has given the running ones back. False, with
// nothing kept, when either is refused. The next Segments made use those headers
// and are refused only for want of room; drop_reserved_segments gives back the
// headers not used and, once a heap has been rebuilt, holds the reserve (below)
// for it where the range still has the room; without it the reserve is in use
// until a collection takes it back.
bool reserve_segments(int segments, int64_t nodes);
void drop_reserved_segments();
// Every Segment is carved from the heap range directly after the one made before
// it, so the nodes of all Segments, counted in SegmentList order from 0, lie one
// after another: position p is heap_nodes()[p] for every p below
// heap_node_count(). NULL while there is no Segment.
Node* heap_nodes();
// The nodes of all Segments: NodeCount, and the free nodes the reserve holds.
int32_t heap_node_count();
bool add_segment();              // AllocCount nodes onto the FreeList
// Collects, then grows the heap: for a node, by Segments until at least
// AllocCount nodes are free, and FREE_PER_LIVE times as many as are in use plus
// one for each stack root in use (EvalStack entries and cells of the cell
// stack); for a refused block, by one Segment when fewer than AllocCount are
// free. A refused Segment is no error here: the allocation fails
// only if nothing is free.
constexpr int FREE_PER_LIVE = 3;
enum MemoryWant { FOR_NODE, FOR_BLOCK };
void find_memory(MemoryWant want);
// One collection. The routines registered around it may allocate, evaluate
// anything and jump (the *GC-HOOK* call); marking and sweeping do neither.
void collect_garbage();

// -- The reserve -------------------------------------------------------------
// Memory held back from the running world, so that a session whose heap is full
// can still report the error, read and evaluate the forms that free memory, and
// save: RESERVE_NODES nodes and RESERVE_BLOCK_BYTES of block space. It is held
// in one of two forms: as room in the heap's range for one Segment, with its
// header and a Segment number (from start-up and after a restore), or, once it
// has been used and taken back, as free nodes of the heap kept off the FreeList.
// Either way its nodes are not in NodeCount, FreeCount or TotalBytes while it
// is held, so that ROOM shows it only while it is in use; the Segment that a
// release from room makes stays one of the heap's.
//
// When an allocation for the running world finds no node even after
// find_memory, or a block is refused twice, the reserve is released: its nodes
// go onto the FreeList and its block space serves the blocks the system
// refuses, and the allocation still fails with its error. A collection that
// leaves RESERVE_NODES plus AllocCount nodes free, while blocks of the reserve's
// size can be had again, takes it back. A node that cannot be had while the
// reserve is in use ends the process ("insufficient memory"); a block, once the
// reserve's block space is spent too, fails with its error again. The reserve is
// handed out by the memory manager itself: the failure injection below never
// refuses it, and nothing but such a failed allocation releases it (a RESTORE
// refused for memory does not).
constexpr int RESERVE_NODES = MAX_SEGMENT_NODES;
constexpr size_t RESERVE_BLOCK_BYTES = size_t(256) << 10;
bool memory_reserve_held();
bool heap_contains(const Node* n);   // n is a node of some Segment
// Puts every FREE node of the Segments onto the FreeList and counts them, as a
// sweep would, keeping every other node: for a heap just rebuilt from an image,
// whose nodes were all in use when it was written. Never allocates.
void link_free_nodes();
// For the unit tests: the collector's mark stack holds at most entries (0 gives
// back the full size), so that a small structure overflows it.
void set_mark_stack_limit(size_t entries);

// The statistics as text, a line at a time through put: ROOM's six lines, and
// the status line of the status key (a newline first, none after). They read
// the counters line by line, so a collection that put starts shows in the lines
// after it.
void print_memory_stats(void (*put)(const char* text));
void print_status_line(void (*put)(const char* text));

// Releases every Segment and block (files of FILE_STREAMs other than the console
// are closed) and resets the counters, the roots and the EvalStack.
void release_heap();

// Blocks for vectors and strings; they count in TotalBytes. Each may collect,
// and signals "insufficient vector space" / "insufficient string space".
// allocate_block is the raw allocation beneath them (NULL when refused), for a
// block that a node will own; it counts nothing and never collects.
void* allocate_block(size_t bytes);
Ref* obtain_vector_block(int size);
char* obtain_string_block(int bytes);
void release_vector_block(Node* n);
void release_string_block(Node* n);

// The blocks' budget. The system's allocator refuses a block only when the
// address space runs out (ulimit -v); under a memory limit (a cgroup's, or
// physical memory) it hands out blocks until the OOM killer ends the process.
// So the blocks that nodes own may take at most the budget, which the first
// init_memory sizes from resident_memory_limit() (stacks.h): what the stacks and
// the heap's range leave of it, filled, less room for the program itself, and
// never less than BLOCK_BUDGET_FLOOR. A block past the budget is refused as one
// the system refuses: a collection, then once more, then the error (on the
// reserve). Each block is charged what the allocator takes for it: its size
// with the allocator's header, rounded up to its granule, at least its
// smallest chunk; blocks cut from the reserve's block space are not charged.
constexpr size_t BLOCK_BUDGET_FLOOR = size_t(8) << 20;
constexpr size_t block_charge(size_t bytes) {
    size_t chunk = (bytes + sizeof(size_t) + 15) & ~size_t(15);
    return chunk < 32 ? 32 : chunk;
}
size_t block_budget();
size_t block_bytes_in_use();     // the charges of the blocks nodes own
// A heap rebuilt from an image owns a block of bytes taken by allocate_block:
// it counts in TotalBytes and is charged.
void count_block(size_t bytes);
// A unit-test hook: the budget becomes bytes (0 puts back the measured one).
void set_block_budget(size_t bytes);

// -- Routines registered at start-up ---------------------------------------
// The collector knows nothing of Lisp. The roots that the interpreter's own
// state holds (context frames, the forms under evaluation, the classes, the
// process-wide symbol references) are marked by routines registered once at
// start-up, and so are the report and the hook call around a collection. They
// are C++ routines, not nodes: a heap release (RESTORE) leaves them registered.

// Calls mark on every root it knows; neither allocates nor jumps.
using RootMarker = void (*)(void (*mark)(Node*));
// Adds marker to the one list of root markers, run in registration order after
// the EvalStack; a marker already there is not added again.
void register_root_marker(RootMarker marker);

// before runs as a collection starts, ahead of marking; the word it answers is
// handed to after, which runs once the sweep is done and GcCount counts the
// collection. Each may allocate (and so collect again), evaluate and jump: the
// word carries what before saw at the start of this collection past the ones
// nested in either. Registering again replaces both.
using BeforeCollection = int (*)();
using AfterCollection = void (*)(int state);
void set_collection_routines(BeforeCollection before, AfterCollection after);

// -- The cell stack ----------------------------------------------------------
// CONS cells that the evaluator takes for the argument lists of the calls it
// makes, and for the frames and binding pairs of calls and binding forms
// (closures.cpp), and gives back when each call returns: these then cost no
// collections. The cells lie at the top of the heap's address range, so they are
// referenced like nodes, but in no Segment: the collector never frees them, and
// the car and cdr of every cell in use are roots. A cell never becomes
// reachable from a node of the heap: where an argument list could be kept past
// its call (bound to a &rest parameter, returned by a built-in) the cells are
// copied to the heap first. Every ContextFrame saves CellTop and a jump puts it
// back, as it does the EvalStack top.
extern Node* CellBase;
extern Node* CellTop;            // the first cell not in use
extern Node* CellEnd;
#if defined(KLYVE_GC_STRESS) || defined(__SANITIZE_ADDRESS__)
// The test builds: above every cell taken since start-up, so that the collector
// can check that no heap node refers to a cell, one in use or one given back.
#define KLYVE_CHECK_CELLS 1
extern Node* CellHigh;
#endif
inline bool is_stack_cell(const Node* n) { return n >= CellBase && n < CellEnd; }
[[noreturn]] void cell_stack_overflow();
// N cells in a row, their contents the caller's to fill; never collects.
// "evaluation stack overflow" when the cells are used up. A single cell is
// tested without the division that a count of cells between two addresses takes.
template <int N>
[[gnu::always_inline]] inline Node* take_cells() {
    if constexpr (N == 1) {
        if (CellTop == CellEnd) cell_stack_overflow();
    } else {
        if (CellEnd - CellTop < N) cell_stack_overflow();
    }
    Node* cells = CellTop;
    CellTop += N;
#ifdef KLYVE_CHECK_CELLS
    if (CellTop > CellHigh) CellHigh = CellTop;
#endif
    return cells;
}
// A cell holding (car . NIL); never collects. "evaluation stack overflow" when
// the cells are used up.
// The whole first word is stored, the unused 16-bit field too: one store of a
// constant, which needs no register to hold it across the caller's calls.
inline Node* push_cell(Node* car) {
    Node* cell = take_cells<1>();
    cell->type = CONS;
    cell->flags = 0;
    cell->half = 0;
    cell->a = ref_of(car);
    cell->b = 0;
    return cell;
}
// Gives back the memory of cells far above CellTop that a deep recursion
// committed. Called at the top level, after a deep recursion.
void release_unused_cells();
// The list with its leading stack cells copied to the heap (the tail from the
// first node that is no stack cell on is shared). May collect; keeps list alive.
Node* copy_stack_cells(Node* list);

// -- Analysed code -----------------------------------------------------------
// The evaluator keeps analyses of closure bodies (eval/analyse.h). Every CONS
// an analysis was made from carries a nonzero `half`, a field no CONS uses
// otherwise: a collection leaves it, the sweep clears it with the node, and a
// Workspace record never holds it. A built-in that changes a cons the program
// can reach (RPLACA, RPLACD, NCONC, DELETE, SETF of a list place, a property
// list, a message list, a string stream's list) calls note_cons_change first,
// so that no analysis of the old contents is used again. CodeEpoch counts such
// changes and every heap made or released; HeapGeneration counts the heaps.
extern uint32_t CodeEpoch;
extern uint32_t HeapGeneration;
[[gnu::always_inline]] inline void note_cons_change(const Node* cell) {
    if (cell->half != 0) [[unlikely]]
        CodeEpoch++;
}

// -- The EvalStack ---------------------------------------------------------
// Entries, each the address of a location holding a node reference. It fills
// downwards: EvalStackTop is the index of the most recent entry, and the stack
// is empty when it equals EvalStackSlots. Below the usable entries lie a few
// reserved ones, opened only while an overflow is being reported, so that the
// report itself can protect what it prints. The first init_memory reserves the
// stack as address space, committed only as it fills, as large as deep
// recursion needs (EVAL_STACK_LARGEST entries); where that cannot be had it
// takes less, down to EVAL_STACK_ENTRIES.
constexpr int EVAL_STACK_ENTRIES = 2000;
constexpr int EVAL_STACK_RESERVE = 200;
#if defined(KLYVE_GC_STRESS)
constexpr int EVAL_STACK_LARGEST = 1 << 16;   // every collection marks every level
#elif defined(__SANITIZE_ADDRESS__)
constexpr int EVAL_STACK_LARGEST = 1 << 20;
#else
constexpr int EVAL_STACK_LARGEST = 32 << 20;
#endif
extern Node*** EvalStack;
extern int EvalStackSlots;       // usable entries and the reserve
extern int EvalStackTop;
extern int EvalStackFloor;       // the lowest usable entry outside an overflow report
extern int EvalStackLimit;       // EvalStackFloor, or lower while an overflow is reported

// Reserves the full EvalStack; only the first call does anything, and only while
// the stack is empty (init_memory calls it; the program calls it first of all).
void reserve_eval_stack();
// Gives back the memory of EvalStack entries far below the top that a deep
// recursion committed. Called at the top level, after a deep recursion.
void release_unused_eval_stack();

void check_eval_stack(int n);    // room for n more entries, else "evaluation stack overflow"
inline void protect(Node** location) {
    if (EvalStackTop <= EvalStackLimit) check_eval_stack(1);
    EvalStack[--EvalStackTop] = location;
}
inline void unprotect(int n) { EvalStackTop += n; }
// A jump has put back an EvalStack top: the reserve closes again.
inline void eval_stack_restored() { EvalStackLimit = EvalStackFloor; }
// A unit-test hook: leaves only entries usable entries above the reserve (at
// most what the stack holds). Call while the stack is empty.
void limit_eval_stack(int entries);

// Protects the given locations for the life of the scope: room for all of them
// is tested first, their addresses are entered (the locals may be reassigned),
// and a normal exit puts back the EvalStack top found on entry. A non-local
// jump skips the destructor; it restores the top saved in its target frame.
class ProtectScope {
public:
    template <typename... Locations>
    explicit ProtectScope(Locations... locations) : saved_top_(EvalStackTop) {
        constexpr int n = sizeof...(locations);
        if (EvalStackTop - n < EvalStackLimit) check_eval_stack(n);
        (push(locations), ...);
    }
    ~ProtectScope() { EvalStackTop = saved_top_; }
    ProtectScope(const ProtectScope&) = delete;
    ProtectScope& operator=(const ProtectScope&) = delete;

private:
    static void push(Node** location) { EvalStack[--EvalStackTop] = location; }
    int saved_top_;
};

// Marks a stretch of code as running, for code that the stretch may reach again
// and that must then hold back: the collector's report, whose output may collect
// and report again; the *GC-HOOK* call, which may collect and call itself; the
// console poll, whose own output polls. Each kind of stretch has one static Mark;
// a RunningGuard enters it on construction and leaves it on a normal exit.
//
// The guard enters the address of the Mark's sentinel on the EvalStack and the
// Mark records the entry's index. A jump out of the stretch runs no destructor,
// but it puts back the EvalStack top its target saved, which lies above the
// entry, and later pushes overwrite the entry: a Mark whose entry is above the
// top or holds another address is stale, and so a jump clears it. A jump to a
// frame inside the stretch keeps the entry, as the stretch is still running.
// Like ProtectScope, it tests for room first ("evaluation stack overflow").
class RunningGuard {
public:
    class Mark {
    public:
        // Entered, neither left nor cut off by a jump. Forgets a stale entry.
        bool running() {
            if (entry_ < 0) return false;
            if (EvalStackTop <= entry_ && EvalStack[entry_] == &sentinel_) return true;
            entry_ = -1;
            return false;
        }
        // Counts the stretch as left while it still runs (a break loop that it
        // opened reads and evaluates at its own level).
        void clear() { entry_ = -1; }

    private:
        friend class RunningGuard;
        Node* sentinel_ = NIL;   // its address is the EvalStack entry; the collector marks NIL
        int entry_ = -1;         // the entry's index, or -1
    };

    explicit RunningGuard(Mark* mark) : keep_(&mark->sentinel_), mark_(mark) {
        mark->entry_ = EvalStackTop;
    }
    ~RunningGuard() { mark_->entry_ = -1; }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;

private:
    ProtectScope keep_;
    Mark* mark_;
};

// -- Failure injection ---------------------------------------------------------
// A unit-test hook, so that the tests can refuse memory at each place where the
// system may refuse it: every Segment allocation (a Segment's header) and every
// block allocation is counted, and
// from the n-th one after the call on (1: the next) each kind can be made to
// fail as memory refused by the system. 0 ends the failures.
enum AllocationKind { SEGMENT_ALLOCATION = 0, BLOCK_ALLOCATION = 1 };
void fail_allocations_from(AllocationKind kind, int64_t n);
int64_t allocations_made(AllocationKind kind);

#ifdef KLYVE_GC_STRESS
constexpr bool GC_STRESS = true;
#else
constexpr bool GC_STRESS = false;
#endif
