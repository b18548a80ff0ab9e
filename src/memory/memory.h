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
extern int16_t SegmentCount;
extern int16_t AllocCount;
extern int32_t TotalBytes;
extern int16_t GcCount;

// Roots besides the EvalStack and the ObarraySymbol (the evaluator's state).
extern Node* current_args;
extern Node* VarEnv;
extern Node* FunEnv;
extern Node* DynBindings;
extern Node* ObarraySymbol;
extern Node* GcFlagSymbol;       // *GC-FLAG*, NIL until interned
extern Node* GcHookSymbol;       // *GC-HOOK*, NIL until interned

// A Segment may hold at most this many nodes (its byte count, count x 10 + 6,
// must fit in 16 bits).
constexpr int MAX_SEGMENT_NODES = 6553;
constexpr int DEFAULT_ALLOC_COUNT = 2000;

// Start-up; fatal "insufficient memory" when refused. Safe to call again: it
// releases everything first (a Workspace restore rebuilds the heap this way).
void init_memory();

// Segments. new_segment counts the nodes but does not free them; NULL when refused.
Segment* new_segment(int count);
bool add_segment();              // AllocCount nodes onto the FreeList
void find_memory();              // collect, then grow when fewer than AllocCount are free
void collect_garbage();          // may call *GC-HOOK*, which may evaluate anything
void print_memory_stats();       // the ROOM report; writes to *STANDARD-OUTPUT*
bool heap_contains(const Node* n);   // n is a node of some Segment

// Releases every Segment and block (files of FILE_STREAMs other than the console
// are closed) and resets the counters, the roots and the EvalStack.
void release_heap();

// Blocks for vectors and strings; they count in TotalBytes. Each may collect,
// and signals "insufficient vector space" / "insufficient string space".
Ref* obtain_vector_block(int size);
char* obtain_string_block(int bytes);
void release_vector_block(Node* n);
void release_string_block(Node* n);

// The collector's hook call is wired by the evaluator: apply fun to args.
extern Node* (*GcHookApply)(Node* fun, Node* args);

// -- The EvalStack ---------------------------------------------------------
// 2000 entries, each the address of a location holding a node reference. It
// fills downwards: EvalStackTop is the index of the most recent entry, and the
// stack is empty when it equals EVAL_STACK_SLOTS. Below the 2000 usable entries
// lie a few reserved ones, opened only while an overflow is being reported, so
// that the report itself can protect what it prints.
constexpr int EVAL_STACK_ENTRIES = 2000;
constexpr int EVAL_STACK_RESERVE = 200;
constexpr int EVAL_STACK_SLOTS = EVAL_STACK_ENTRIES + EVAL_STACK_RESERVE;
extern Node** EvalStack[EVAL_STACK_SLOTS];
extern int EvalStackTop;
extern int EvalStackLimit;       // EVAL_STACK_RESERVE, or 0 while an overflow is reported

void check_eval_stack(int n);    // room for n more entries, else "evaluation stack overflow"
inline void protect(Node** location) {
    if (EvalStackTop <= EvalStackLimit) check_eval_stack(1);
    EvalStack[--EvalStackTop] = location;
}
inline void unprotect(int n) { EvalStackTop += n; }
// A jump has put back an EvalStack top: the reserve closes again.
inline void eval_stack_restored() { EvalStackLimit = EVAL_STACK_RESERVE; }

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

#ifdef KLYVE_GC_STRESS
constexpr bool GC_STRESS = true;
#else
constexpr bool GC_STRESS = false;
#endif
