// memory.cpp: Segments, the FreeList, blocks, the EvalStack and the collector.
// Every Segment is carved from one reserved address range so that a node
// reference fits in 32 bits; the range is never given back while the program runs.
#include "memory/memory.h"

#include <sys/mman.h>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "errors/errors.h"
#include "platform/files.h"

uint8_t* HeapBase = nullptr;
static size_t HeapReserved = 0;   // bytes of address range reserved
static size_t HeapUsed = 0;       // bytes handed to Segments (the first node starts past 0)
constexpr size_t HEAP_FIRST_NODE = 16;

Segment* SegmentList = nullptr;
static Segment* LastSegment = nullptr;
Segment* FixnumSegment = nullptr;
Segment* CharSegment = nullptr;
Node* FreeList = NIL;
int32_t FreeCount = 0;
int32_t NodeCount = 0;
int16_t SegmentCount = 0;
int16_t AllocCount = DEFAULT_ALLOC_COUNT;
int32_t TotalBytes = 0;
int16_t GcCount = 0;

Node* current_args = NIL;
Node* VarEnv = NIL;
Node* FunEnv = NIL;
Node* DynBindings = NIL;
Node* ObarraySymbol = NIL;
Node* GcFlagSymbol = NIL;
Node* GcHookSymbol = NIL;

Node** EvalStack[EVAL_STACK_SLOTS];
int EvalStackTop = EVAL_STACK_SLOTS;
int EvalStackLimit = EVAL_STACK_RESERVE;

static bool InCollection = false;   // marking and sweeping are under way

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
            if (vector_layout(n) || n->type == STRING) {
                std::free(node_address(n));
                set_node_address(n, nullptr);
                n->half = 0;
            }
        }
    }
}
#endif

static bool reserve_heap() {
    if (HeapBase) return true;
    // Reserved, not committed: pages are backed only once a Segment touches them.
    for (size_t size = size_t(1) << 30; size >= (size_t(1) << 24); size >>= 1) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            HeapBase = static_cast<uint8_t*>(p);
            HeapReserved = size;
            HeapUsed = HEAP_FIRST_NODE;
#if defined(__SANITIZE_ADDRESS__)
            // Blocks are referenced from nodes, where the leak checker does not
            // look: give them back before it runs.
            std::atexit(release_blocks_at_exit);
#endif
            return true;
        }
    }
    return false;
}

bool heap_contains(const Node* n) {
    if (!n || !HeapBase) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(n);
    if (p < HeapBase + HEAP_FIRST_NODE || p >= HeapBase + HeapUsed) return false;
    return (p - HeapBase - HEAP_FIRST_NODE) % sizeof(Node) == 0;
}

// -- Segments --------------------------------------------------------------

Segment* new_segment(int count) {
    if (count <= 0 || !HeapBase) return nullptr;
    size_t bytes = size_t(count) * sizeof(Node);
    if (HeapUsed + bytes > HeapReserved) return nullptr;
    Segment* seg = static_cast<Segment*>(std::malloc(sizeof(Segment)));
    if (!seg) return nullptr;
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

Node* heap_nodes() { return SegmentList ? SegmentList->nodes : nullptr; }

bool add_segment() {
    if (AllocCount <= 0) return false;
    // A Segment's byte count must fit in 16 bits: larger requests are limited.
    int count = AllocCount > MAX_SEGMENT_NODES ? MAX_SEGMENT_NODES : AllocCount;
    Segment* seg = new_segment(count);
    if (!seg) return false;
    for (int i = 0; i < count; i++) {
        Node* n = &seg->nodes[i];
        n->b = ref_of(FreeList);
        FreeList = n;
    }
    return true;
}

void find_memory() {
    collect_garbage();
    if (FreeCount < AllocCount) add_segment();
}

void init_memory() {
    release_heap();
    AllocCount = DEFAULT_ALLOC_COUNT;
    if (!reserve_heap()) fatal_error("insufficient memory");
    FixnumSegment = new_segment(384);
    if (!FixnumSegment) fatal_error("insufficient memory");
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
}

void release_heap() {
    for (Segment* seg = SegmentList; seg;) {
        if (seg != FixnumSegment && seg != CharSegment) {
            for (int i = 0; i < seg->count; i++) {
                Node* n = &seg->nodes[i];
                if (vector_layout(n))
                    std::free(node_address(n));
                else if (n->type == STRING)
                    std::free(node_address(n));
                else if (n->type == FILE_STREAM && stream_file(n) != NO_FILE)
                    file_close(stream_file(n));
            }
        }
        Segment* next = seg->next;
        std::free(seg);
        seg = next;
    }
    if (HeapBase && HeapUsed > HEAP_FIRST_NODE) {
        // Give the pages back zeroed, so that new Segments start FREE again.
        madvise(HeapBase, HeapUsed, MADV_DONTNEED);
        HeapUsed = HEAP_FIRST_NODE;
    }
    SegmentList = LastSegment = FixnumSegment = CharSegment = nullptr;
    FreeList = NIL;
    FreeCount = NodeCount = TotalBytes = 0;
    SegmentCount = GcCount = 0;
    current_args = VarEnv = FunEnv = DynBindings = NIL;
    ObarraySymbol = GcFlagSymbol = GcHookSymbol = NIL;
    EvalStackTop = EVAL_STACK_SLOTS;
    EvalStackLimit = EVAL_STACK_RESERVE;
}

// -- Nodes -----------------------------------------------------------------

static inline Node* take_free_node(NodeType type) {
    Node* n = FreeList;
    FreeList = deref(n->b);
    FreeCount--;
    n->type = type;
    n->b = 0;
    return n;
}

Node* new_node(NodeType type) {
    if (GC_STRESS && !InCollection) collect_garbage();
    if (!FreeList) {
        find_memory();
        if (!FreeList) abort_with_error("insufficient node space");
    }
    return take_free_node(type);
}

Node* new_cons(Node* a, Node* d) {
    if (GC_STRESS || !FreeList) {
        ProtectScope keep(&a, &d);
        if (GC_STRESS && !InCollection) collect_garbage();
        if (!FreeList) {
            find_memory();
            if (!FreeList) abort_with_error("insufficient node space");
        }
    }
    Node* n = take_free_node(CONS);
    n->a = ref_of(a);
    n->b = ref_of(d);
    return n;
}

// -- Blocks ----------------------------------------------------------------

Ref* obtain_vector_block(int size) {
    size_t bytes = size_t(size) * sizeof(Ref);
    if (GC_STRESS && !InCollection) collect_garbage();
    void* p = std::calloc(size, sizeof(Ref));
    if (!p) {
        find_memory();
        p = std::calloc(size, sizeof(Ref));
        if (!p) signal_error_at_form("insufficient vector space");
    }
    TotalBytes += static_cast<int32_t>(bytes);
    return static_cast<Ref*>(p);
}

char* obtain_string_block(int bytes) {
    if (GC_STRESS && !InCollection) collect_garbage();
    void* p = std::malloc(bytes);
    if (!p) {
        find_memory();
        p = std::malloc(bytes);
        if (!p) signal_error_at_form("insufficient string space");
    }
    TotalBytes += bytes;
    return static_cast<char*>(p);
}

void release_vector_block(Node* n) {
    if (vector_size(n) != 0) {
        std::free(node_address(n));
        TotalBytes -= vector_size(n) * 4;
    }
    n->half = 0;
    set_node_address(n, nullptr);
}

void release_string_block(Node* n) {
    if (string_text(n)) {
        std::free(string_text(n));
        TotalBytes -= string_length(n);
    }
    n->half = 0;
    set_node_address(n, nullptr);
}

// -- The EvalStack -----------------------------------------------------------

void check_eval_stack(int n) {
    if (EvalStackTop - n >= EvalStackLimit) return;
    if (EvalStackLimit == 0) fatal_error("evaluation stack overflow");
    EvalStackLimit = 0;
    abort_with_error("evaluation stack overflow");
}

// -- Marking -----------------------------------------------------------------
// CONS and UNNAMED_STREAM nodes are traversed by pointer reversal through their
// two fields. Vector-layout nodes wait on an explicit work stack, so however
// deeply vectors, symbols and closures nest the native stack stays flat. When the
// work stack cannot grow, the overflow is remembered and the heap rescanned for
// marked vectors whose elements may not have been visited.

static Node** MarkStack = nullptr;
static size_t MarkStackSize = 0;
static size_t MarkStackCapacity = 0;
static bool MarkOverflow = false;

static void push_marked_vector(Node* v) {
    if (MarkStackSize == MarkStackCapacity) {
        size_t capacity = MarkStackCapacity ? MarkStackCapacity * 2 : 1024;
        void* p = std::realloc(MarkStack, capacity * sizeof(Node*));
        if (!p) {
            MarkOverflow = true;
            return;
        }
        MarkStack = static_cast<Node**>(p);
        MarkStackCapacity = capacity;
    }
    MarkStack[MarkStackSize++] = v;
}

// Marks everything reachable from root through conses; defers vectors.
static void mark_reversing(Node* root) {
    Node* prev = NIL;
    Node* cur = root;
descend:
    // A FREE node is never a value: a stale reference to one is passed over, so the
    // FreeList chain is not followed or reversed.
    while (!(cur->flags & MARK) && cur->type != FREE) {
        if (cur->type == CONS || cur->type == UNNAMED_STREAM) {
            if (cur->a) {
                cur->flags |= MARK | LEFT;
                Node* first = deref(cur->a);
                cur->a = ref_of(prev);
                prev = cur;
                cur = first;
                continue;
            }
            if (cur->b) {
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
        if (vector_layout(cur) && vector_size(cur) > 0 && vector_data(cur)) push_marked_vector(cur);
        break;
    }
    while (prev) {
        if (prev->flags & LEFT) {
            prev->flags &= static_cast<uint8_t>(~LEFT);
            Node* up = deref(prev->a);
            prev->a = ref_of(cur);
            if (prev->b) {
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

static void mark_vector_elements(Node* v) {
    int size = vector_size(v);
    Ref* data = vector_data(v);
    for (int i = 0; i < size; i++)
        if (data[i]) mark_reversing(deref(data[i]));
}

static void drain_mark_stack() {
    for (;;) {
        while (MarkStackSize > 0) mark_vector_elements(MarkStack[--MarkStackSize]);
        if (!MarkOverflow) return;
        MarkOverflow = false;
        for (Segment* seg = SegmentList; seg; seg = seg->next)
            for (int i = 0; i < seg->count; i++) {
                Node* n = &seg->nodes[i];
                if ((n->flags & MARK) && vector_layout(n) && vector_size(n) > 0 && vector_data(n))
                    mark_vector_elements(n);
            }
    }
}

// Only nodes of the heap are marked: a placeholder outside it is passed over.
static void mark_node(Node* root) {
    if (!root || !heap_contains(root) || root->type == FREE) return;
    mark_reversing(root);
    drain_mark_stack();
}

// -- Sweeping ----------------------------------------------------------------

static void sweep_segments() {
    FreeList = NIL;
    FreeCount = 0;
    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        if (seg == FixnumSegment || seg == CharSegment) continue;
        for (int i = 0; i < seg->count; i++) {
            Node* n = &seg->nodes[i];
            if (n->flags & MARK) {
                n->flags &= static_cast<uint8_t>(~MARK);
                continue;
            }
            switch (n->type) {
            case SYMBOL: case OBJECT: case ARRAY: case CLOSURE:
                release_vector_block(n);
                break;
            case STRING:
                release_string_block(n);
                break;
            case FILE_STREAM:
                if (stream_file(n) != NO_FILE) file_close(stream_file(n));
                break;
            default:
                break;
            }
            n->type = FREE;
            n->flags = 0;
            n->half = 0;
            n->a = 0;
            n->b = ref_of(FreeList);
            FreeList = n;
            FreeCount++;
        }
    }
}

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
void collect_garbage() {
    int state = BeforeRoutine ? BeforeRoutine() : 0;
    InCollection = true;
    mark_node(ObarraySymbol);
    mark_node(current_args);
    mark_node(VarEnv);
    mark_node(FunEnv);
    mark_node(DynBindings);
    for (int i = EvalStackTop; i < EVAL_STACK_SLOTS; i++) mark_node(*EvalStack[i]);
    // The interpreter's own state: the active context frames and the forms under
    // evaluation, which error reports and backtraces name, the classes and the
    // process-wide symbol references.
    for (int i = 0; i < RootMarkerCount; i++) RootMarkers[i](mark_node);
    sweep_segments();
    InCollection = false;
    GcCount++;
    if (AfterRoutine) AfterRoutine(state);
}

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
                  static_cast<int>(static_cast<int16_t>(FreeCount)), static_cast<int>(GcCount),
                  static_cast<long>(TotalBytes));
    put(text);
}
