// workspace.cpp: writing the heap to a Workspace file and reading one back.
//
// The writer walks the Segments right after a collection, so every node it meets
// is in use. The reader never trusts a file: it reads the whole of it into memory
// and checks every record, offset, size, reference and text before the running
// heap is touched, and replaces the heap only when the file is a complete image
// that this interpreter could have written. Once release_heap has run, the only
// failures left are refused memory, and those end the program.
//
// The checking code holds C++ containers. It calls no Lisp and nothing in it
// jumps, so they are always destroyed; the routines that run Lisp afterwards
// (the collection, init_symbols) hold none.
#include "workspace/workspace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "errors/errors.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "platform/files.h"
#include "streams/streams.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/toplevel.h"

// The preset Segments: FIXNUMs -128..255, then CHARACTERs 0..255. Every image
// begins with their 640 records, at offsets 2 to 1280.
constexpr int PRESET_FIXNUMS = 384;
constexpr int PRESET_CHARS = 256;
constexpr int PRESET_NODES = PRESET_FIXNUMS + PRESET_CHARS;
constexpr uint32_t FIRST_OFFSET = 2;

// A name that needs no extension is used as given, up to this length.
constexpr size_t PATH_AREA = 4097;

// A reader's SegmentCount is 16 bits wide, and the heap's address range holds at
// most 1 GiB of nodes: an image needing more Segments or nodes cannot be
// rebuilt, so offsets past that are refused before anything is released.
constexpr uint32_t MAX_SEGMENTS = 32767;
constexpr uint64_t HEAP_NODE_LIMIT = (uint64_t(1) << 30) / sizeof(Node);

constexpr size_t RECORD_BYTES = 9;
constexpr size_t JUMP_RECORD_BYTES = 5;

// -- Little-endian fields ----------------------------------------------------

static void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

static void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

static uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
static uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }

// -- File names ----------------------------------------------------------------

// Copies the name, with ".wks" appended when it has no extension; false when
// the result does not fit.
static bool workspace_file_name(const char* name, char* out, size_t out_size) {
    size_t length = std::strlen(name);
    if (needs_extension(name)) {
        if (length + 4 >= static_cast<size_t>(WORKSPACE_NAME_AREA)) return false;
        std::snprintf(out, out_size, "%s.wks", name);
        return true;
    }
    if (length >= out_size) return false;
    std::memcpy(out, name, length + 1);
    return true;
}

// -- Node offsets ----------------------------------------------------------------

// The Segment last found, with the offset of its first node. A walk over the heap
// asks about nearby nodes, so the cursor is tried before the SegmentList. A
// cursor lives only as long as one save or one lookup: Segments may be released.
struct SegmentCursor {
    Segment* seg = nullptr;
    uint32_t base = 0;
};

// The offset of the node a reference names; false when it names no node of any
// Segment (outside them all, or not at a node's start).
static bool locate_ref(Ref ref, SegmentCursor* cursor, uint32_t* offset) {
    if (ref == 0) {
        *offset = 0;
        return true;
    }
    if (!HeapBase) return false;
    uintptr_t p = reinterpret_cast<uintptr_t>(HeapBase) + ref;
    auto lies_in = [p](const Segment* seg) {
        uintptr_t first = reinterpret_cast<uintptr_t>(seg->nodes);
        return p >= first && p < first + uintptr_t(seg->count) * sizeof(Node);
    };
    if (!cursor->seg || !lies_in(cursor->seg)) {
        uint32_t base = FIRST_OFFSET;
        Segment* seg = SegmentList;
        while (seg && !lies_in(seg)) {
            base += 2 * static_cast<uint32_t>(seg->count);
            seg = seg->next;
        }
        if (!seg) return false;
        cursor->seg = seg;
        cursor->base = base;
    }
    uintptr_t bytes = p - reinterpret_cast<uintptr_t>(cursor->seg->nodes);
    if (bytes % sizeof(Node) != 0) return false;
    *offset = cursor->base + 2 * static_cast<uint32_t>(bytes / sizeof(Node));
    return true;
}

bool ref_to_offset(Ref ref, uint32_t* offset) {
    SegmentCursor cursor;
    return locate_ref(ref, &cursor, offset);
}

uint32_t node_to_offset(const Node* node) {
    uint32_t offset;
    Ref ref = ref_of(node);
    if (!ref_to_offset(ref, &offset))
        signal_error("bad pointer found during image save", new_fixnum(static_cast<int32_t>(ref)));
    return offset;
}

// Segments made while restoring: AllocCount nodes, kept within what one Segment
// may hold. With AllocCount 0 or less the heap could not hold the image at all,
// so the default size is used; AllocCount itself keeps its value.
static int restore_segment_size() {
    if (AllocCount <= 0) return DEFAULT_ALLOC_COUNT;
    return AllocCount > MAX_SEGMENT_NODES ? MAX_SEGMENT_NODES : AllocCount;
}

static Node* node_at(uint32_t offset, SegmentCursor* cursor) {
    if (offset == 0) return NIL;
    if (!cursor->seg || offset < cursor->base) {
        cursor->seg = SegmentList;
        cursor->base = FIRST_OFFSET;
    }
    for (;;) {
        uint32_t past = cursor->base + 2 * static_cast<uint32_t>(cursor->seg->count);
        if (offset < past) return &cursor->seg->nodes[(offset - cursor->base) / 2];
        if (!cursor->seg->next && !new_segment(restore_segment_size()))
            fatal_error("insufficient memory - segment");
        cursor->base = past;
        cursor->seg = cursor->seg->next;
    }
}

Node* offset_to_node(uint32_t offset) {
    SegmentCursor cursor;
    return node_at(offset, &cursor);
}

// -- Record payloads -----------------------------------------------------------

// A reference field as a node offset; a reference to no node is written as 0
// and remembered in *bad.
static void put_ref(uint8_t* p, Ref ref, SegmentCursor* cursor, bool* sound, Ref* bad) {
    uint32_t offset = 0;
    if (!locate_ref(ref, cursor, &offset)) {
        if (*sound) *bad = ref;
        *sound = false;
        offset = 0;
    }
    put32(p, offset);
}

static bool encode_payload(const Node* n, uint8_t payload[8], SegmentCursor* cursor, Ref* bad) {
    std::memset(payload, 0, 8);
    bool sound = true;
    switch (n->type) {
    case FREE:
    case CONS:
    case UNNAMED_STREAM:
        put_ref(payload, n->a, cursor, &sound, bad);
        put_ref(payload + 4, n->b, cursor, &sound, bad);
        break;
    case SUBR:
    case FSUBR:
        put16(payload + 4, n->half);
        break;
    case SYMBOL:
    case OBJECT:
    case ARRAY:
    case CLOSURE:
    case STRING:
        put16(payload, n->half);
        break;
    case FIXNUM:
        put32(payload, n->a);
        break;
    case FLONUM: {
        uint64_t bits;
        std::memcpy(&bits, &n->a, sizeof bits);
        put32(payload, static_cast<uint32_t>(bits));
        put32(payload + 4, static_cast<uint32_t>(bits >> 32));
        break;
    }
    case CHARACTER:
        put16(payload, n->a);
        break;
    case FILE_STREAM:
        // A saved NUL cannot be told from "none" in the file; the stream comes
        // back closed, so only its pushed-back character could be read again.
        put16(payload + 4, stream_has_saved(n) ? static_cast<uint32_t>(stream_saved_char(n)) : 0);
        break;
    default:
        break;
    }
    return sound;
}

bool node_image_payload(const Node* node, uint8_t payload[8], Ref* bad) {
    SegmentCursor cursor;
    return encode_payload(node, payload, &cursor, bad);
}

// -- Saving --------------------------------------------------------------------

static void write_bytes(int handle, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) file_putc(bytes[i], handle);
}

static void write_offset_record(int handle, uint32_t offset) {
    uint8_t record[JUMP_RECORD_BYTES] = {FREE};
    put32(record + 1, offset);
    write_bytes(handle, record, sizeof record);
}

// The file is closed before the report, which may allocate; what was written
// stays on disk.
[[noreturn]] static void abandon_save(Node* stream, Ref bad) {
    file_close(stream_file(stream));
    set_stream_file(stream, NO_FILE);
    signal_error("bad pointer found during image save", new_fixnum(static_cast<int32_t>(bad)));
}

bool save_workspace(const char* name) {
    char path[PATH_AREA];
    if (!workspace_file_name(name, path, sizeof path)) return false;
    // The file belongs to a stream node while the collection runs, so a
    // *GC-HOOK* that jumps out leaves it to the sweep, which closes it.
    Node* stream = NIL;
    ProtectScope keep(&stream);
    stream = new_file_stream(NO_FILE);
    int handle = file_open(path, "w");
    if (!handle) return false;
    set_stream_file(stream, handle);
    collect_garbage();

    // From here to the close nothing allocates, so the Segments hold still.
    SegmentCursor cursor;
    uint8_t bytes[RECORD_BYTES];
    uint32_t header;
    if (!locate_ref(ref_of(ObarraySymbol), &cursor, &header)) abandon_save(stream, ref_of(ObarraySymbol));
    put32(bytes, header);
    write_bytes(handle, bytes, 4);

    uint32_t off = FIRST_OFFSET;       // the offset of the node being visited
    uint32_t written = FIRST_OFFSET;   // the offset a reader assumes for the next record
    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        for (int i = 0; i < seg->count; i++, off += 2) {
            const Node* n = &seg->nodes[i];
            if (n->type == FREE) continue;
            if (off != written) {
                write_offset_record(handle, off);
                written = off;
            }
            bytes[0] = n->type;
            Ref bad = 0;
            if (!encode_payload(n, bytes + 1, &cursor, &bad)) abandon_save(stream, bad);
            // A string whose block was refused holds no text: it is written empty.
            if (n->type == STRING && !string_text(n)) put16(bytes + 1, 1);
            write_bytes(handle, bytes, RECORD_BYTES);
            written += 2;
        }
    }
    write_offset_record(handle, 0);

    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        for (int i = 0; i < seg->count; i++) {
            const Node* n = &seg->nodes[i];
            if (vector_layout(n)) {
                const Ref* data = vector_data(n);
                for (int k = 0; k < vector_size(n); k++) {
                    uint32_t offset;
                    if (!locate_ref(data[k], &cursor, &offset)) abandon_save(stream, data[k]);
                    put32(bytes, offset);
                    write_bytes(handle, bytes, 4);
                }
            } else if (n->type == STRING) {
                if (string_text(n))
                    write_bytes(handle, reinterpret_cast<const uint8_t*>(string_text(n)),
                                static_cast<size_t>(string_length(n)));
                else
                    file_putc(0, handle);
            }
        }
    }
    file_close(handle);
    set_stream_file(stream, NO_FILE);
    return true;
}

// -- Reading and checking an image -------------------------------------------------

struct ImageRecord {
    uint32_t offset;
    uint8_t tag;
    uint8_t payload[8];
    size_t data_start;     // where its elements or text begin in the data section
};

struct Image {
    uint32_t header = 0;
    std::vector<ImageRecord> records;   // in offset order, every offset once
    std::vector<uint8_t> data;
};

static bool read_bytes(int handle, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; i++) {
        int c = file_getc(handle);
        if (c < 0) return false;
        out[i] = static_cast<uint8_t>(c);
    }
    return true;
}

// The largest offset a reader can give a node, from the number of Segments and
// nodes its heap can hold.
static uint32_t largest_offset() {
    uint64_t nodes = PRESET_NODES + uint64_t(restore_segment_size()) * (MAX_SEGMENTS - 2);
    if (nodes > HEAP_NODE_LIMIT) nodes = HEAP_NODE_LIMIT;
    return static_cast<uint32_t>(FIRST_OFFSET + 2 * (nodes - 1));
}

// The bytes a record owns in the data section; false for a size or length that
// no node can have.
static bool record_data_bytes(const ImageRecord& r, size_t* bytes) {
    *bytes = 0;
    switch (r.tag) {
    case SYMBOL:
    case OBJECT:
    case ARRAY:
    case CLOSURE: {
        int size = static_cast<int16_t>(get16(r.payload));
        if (size < 0 || size > MAX_VECTOR_SIZE) return false;
        *bytes = size_t(size) * 4;
        return true;
    }
    case STRING: {
        int length = static_cast<int16_t>(get16(r.payload));
        if (length < 1 || length > MAX_STRING_LENGTH) return false;
        *bytes = size_t(length);
        return true;
    }
    default:
        return true;
    }
}

// Reads the three sections. The node offsets must rise through the file (as
// the writer makes them), the terminator must be present, and the data section
// must hold exactly the bytes the records ask for, with nothing after it.
static bool read_image(int handle, Image* image) {
    uint8_t bytes[8];
    if (!read_bytes(handle, bytes, 4)) return false;
    image->header = get32(bytes);
    const uint32_t limit = largest_offset();
    uint32_t current = FIRST_OFFSET;
    size_t data_size = 0;
    for (;;) {
        int tag = file_getc(handle);
        if (tag < 0) return false;
        if (tag == FREE) {
            if (!read_bytes(handle, bytes, 4)) return false;
            uint32_t offset = get32(bytes);
            if (offset == 0) break;
            if (offset % 2 != 0 || offset < current || offset > limit) return false;
            current = offset;
            continue;
        }
        if (tag > UNNAMED_STREAM || current > limit) return false;
        ImageRecord r;
        r.offset = current;
        r.tag = static_cast<uint8_t>(tag);
        if (!read_bytes(handle, r.payload, 8)) return false;
        size_t bytes_owned;
        if (!record_data_bytes(r, &bytes_owned)) return false;
        r.data_start = data_size;
        data_size += bytes_owned;
        image->records.push_back(r);
        current += 2;
    }
    // Read as the bytes arrive: a truncated file ends the read before any
    // sizeable buffer is claimed on its word.
    for (size_t i = 0; i < data_size; i++) {
        int c = file_getc(handle);
        if (c < 0) return false;
        image->data.push_back(static_cast<uint8_t>(c));
    }
    return file_getc(handle) < 0;
}

static const ImageRecord* find_record(const Image& image, uint32_t offset) {
    auto at = std::lower_bound(image.records.begin(), image.records.end(), offset,
                               [](const ImageRecord& r, uint32_t o) { return r.offset < o; });
    return at != image.records.end() && at->offset == offset ? &*at : nullptr;
}

// NIL, or a node that some record fills: a reference to a node no record fills
// would name a FREE node.
static bool ref_names_a_node(const Image& image, uint32_t offset) {
    return offset == 0 || find_record(image, offset) != nullptr;
}

static uint32_t element_offset(const Image& image, const ImageRecord& r, int k) {
    return get32(&image.data[r.data_start + 4 * size_t(k)]);
}

static bool has_tag(const ImageRecord* r, int tag) { return r && r->tag == tag; }

// The preset Segments must hold exactly their values: new_fixnum and new_char
// hand those nodes out by position.
static bool presets_are_sound(const Image& image) {
    if (image.records.size() < size_t(PRESET_NODES)) return false;
    for (int i = 0; i < PRESET_NODES; i++) {
        const ImageRecord& r = image.records[i];
        if (r.offset != FIRST_OFFSET + 2 * uint32_t(i)) return false;
        if (i < PRESET_FIXNUMS) {
            if (r.tag != FIXNUM || static_cast<int32_t>(get32(r.payload)) != i - 128) return false;
        } else {
            if (r.tag != CHARACTER || get16(r.payload) != uint32_t(i - PRESET_FIXNUMS)) return false;
        }
    }
    return true;
}

static bool record_is_sound(const Image& image, const ImageRecord& r) {
    switch (r.tag) {
    case CONS:
    case UNNAMED_STREAM:
        return ref_names_a_node(image, get32(r.payload)) &&
               ref_names_a_node(image, get32(r.payload + 4));
    case SUBR:
    case FSUBR: {
        uint32_t index = get16(r.payload + 4);
        return index < uint32_t(BUILTIN_COUNT) && BuiltinTable[index].kind == r.tag &&
               BuiltinTable[index].function;
    }
    case SYMBOL:
    case OBJECT:
    case ARRAY:
    case CLOSURE: {
        int size = static_cast<int16_t>(get16(r.payload));
        if (r.tag == SYMBOL && size != 4) return false;
        if (r.tag == CLOSURE && size != 11) return false;
        if (r.tag == OBJECT && size < 1) return false;
        for (int k = 0; k < size; k++)
            if (!ref_names_a_node(image, element_offset(image, r, k))) return false;
        if (r.tag == SYMBOL) {
            uint32_t pname = element_offset(image, r, SYM_PNAME);
            if (pname != 0 && !has_tag(find_record(image, pname), STRING)) return false;
        }
        return true;
    }
    case STRING:
        return image.data[r.data_start + get16(r.payload) - 1] == 0;
    case CHARACTER:
        return get16(r.payload) <= 255;
    case FILE_STREAM: {
        uint32_t saved = get16(r.payload + 4);
        return saved <= 255 || saved == 0xFFFF;
    }
    default:   // FIXNUM, FLONUM: any bits
        return true;
    }
}

// The header names a SYMBOL whose value is the Obarray: an ARRAY of buckets, each
// a proper list of symbols. Interning walks it before anything else can check.
static bool obarray_is_sound(const Image& image) {
    const ImageRecord* symbol = find_record(image, image.header);
    if (!has_tag(symbol, SYMBOL)) return false;
    const ImageRecord* table = find_record(image, element_offset(image, *symbol, SYM_VALUE));
    if (!has_tag(table, ARRAY) || static_cast<int16_t>(get16(table->payload)) != OBARRAY_SIZE)
        return false;
    for (int i = 0; i < OBARRAY_SIZE; i++) {
        uint32_t cell = element_offset(image, *table, i);
        // A list longer than the image has nodes is a cycle.
        for (size_t steps = 0; cell != 0; steps++) {
            const ImageRecord* pair = find_record(image, cell);
            if (!has_tag(pair, CONS) || steps > image.records.size()) return false;
            if (!has_tag(find_record(image, get32(pair->payload)), SYMBOL)) return false;
            cell = get32(pair->payload + 4);
        }
    }
    return true;
}

static bool image_is_sound(const Image& image) {
    if (!presets_are_sound(image)) return false;
    for (const ImageRecord& r : image.records)
        if (!record_is_sound(image, r)) return false;
    return obarray_is_sound(image);
}

// -- Rebuilding the heap --------------------------------------------------------------

// Every Segment with the offset of its first node, for lookups by binary search
// once all Segments the image needs exist.
struct SegmentTable {
    std::vector<uint32_t> bases;
    std::vector<Segment*> segments;

    void build() {
        uint32_t base = FIRST_OFFSET;
        for (Segment* seg = SegmentList; seg; seg = seg->next) {
            bases.push_back(base);
            segments.push_back(seg);
            base += 2 * static_cast<uint32_t>(seg->count);
        }
    }
    Node* node(uint32_t offset) const {
        if (offset == 0) return NIL;
        size_t i = std::upper_bound(bases.begin(), bases.end(), offset) - bases.begin() - 1;
        return &segments[i]->nodes[(offset - bases[i]) / 2];
    }
};

static void fill_node(Node* n, const ImageRecord& r, const SegmentTable& table) {
    n->type = r.tag;
    n->flags = 0;
    n->half = 0;
    n->a = 0;
    n->b = 0;
    const uint8_t* p = r.payload;
    switch (r.tag) {
    case CONS:
    case UNNAMED_STREAM:
        n->a = ref_of(table.node(get32(p)));
        n->b = ref_of(table.node(get32(p + 4)));
        break;
    case SUBR:
    case FSUBR:
        n->half = static_cast<uint16_t>(get16(p + 4));
        break;
    case SYMBOL:
    case OBJECT:
    case ARRAY:
    case CLOSURE:
    case STRING:
        n->half = static_cast<uint16_t>(get16(p));
        break;
    case FIXNUM:
        n->a = get32(p);
        break;
    case FLONUM: {
        uint64_t bits = uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
        std::memcpy(&n->a, &bits, sizeof bits);
        break;
    }
    case CHARACTER:
        n->a = get16(p);
        break;
    case FILE_STREAM: {
        uint32_t saved = get16(p + 4);
        if (saved != 0) set_stream_saved(n, static_cast<int16_t>(saved));
        break;
    }
    default:
        break;
    }
}

static void fill_data(Node* n, const ImageRecord& r, const Image& image, const SegmentTable& table) {
    switch (r.tag) {
    case SYMBOL:
    case OBJECT:
    case ARRAY:
    case CLOSURE: {
        int size = vector_size(n);
        if (size == 0) break;
        Ref* block = static_cast<Ref*>(std::calloc(size, sizeof(Ref)));
        if (!block) fatal_error("insufficient memory - vector");
        TotalBytes += size * 4;
        for (int k = 0; k < size; k++) block[k] = ref_of(table.node(element_offset(image, r, k)));
        set_node_address(n, block);
        break;
    }
    case STRING: {
        int length = string_length(n);
        char* text = static_cast<char*>(std::malloc(length));
        if (!text) fatal_error("insufficient memory - string");
        TotalBytes += length;
        std::memcpy(text, &image.data[r.data_start], length);
        set_node_address(n, text);
        break;
    }
    case FILE_STREAM:
        set_stream_file(n, NO_FILE);
        break;
    case SUBR:
    case FSUBR:
        set_node_address(n, reinterpret_cast<void*>(BuiltinTable[subr_index(n)].function));
        break;
    default:
        break;
    }
}

// Releases the running heap and builds the image's in its place. No way back.
static void rebuild_heap(const Image& image) {
    release_heap();
    // The dynamic state named nodes of the old heap.
    CurrentContext = nullptr;
    ExitValue = NIL;
    CallDepth = -1;
    BreakLevel = 0;
    UnboundMarker = NIL;
    T = NIL;

    FixnumSegment = new_segment(PRESET_FIXNUMS);
    if (!FixnumSegment) fatal_error("insufficient memory - fixnum segment");
    CharSegment = new_segment(PRESET_CHARS);
    if (!CharSegment) fatal_error("insufficient memory - character segment");
    // Every reference names a record, so the last record's node is the last node
    // needed: making it makes every Segment the image needs.
    offset_to_node(image.records.back().offset);
    SegmentTable table;
    table.build();

    for (const ImageRecord& r : image.records) fill_node(table.node(r.offset), r, table);
    ObarraySymbol = table.node(image.header);
    for (const ImageRecord& r : image.records) fill_data(table.node(r.offset), r, image, table);
}

// Reads and checks the file, then replaces the heap; false, with nothing
// changed, when the file is not a sound image.
static bool replace_heap_from(int handle) {
    Image image;
    bool sound;
    try {
        sound = read_image(handle, &image) && image_is_sound(image);
    } catch (const std::bad_alloc&) {
        sound = false;   // an image too large to check cannot be rebuilt either
    }
    file_close(handle);
    if (!sound) return false;
    rebuild_heap(image);
    return true;
}

bool restore_workspace(const char* name) {
    char path[PATH_AREA];
    if (!workspace_file_name(name, path, sizeof path)) return false;
    int handle = file_open(path, "r");
    if (!handle) return false;
    if (!replace_heap_from(handle)) return false;
    // Nodes no record filled, and restored ones nothing reaches, become free.
    // The *GC-FLAG* and *GC-HOOK* references are NIL, so nothing is printed or called.
    collect_garbage();
    init_symbols();
    return true;
}

// -- Built-ins -----------------------------------------------------------------

// SAVE: writes the Workspace; NIL when the file cannot be opened.
Node* subr_save() {
    Node* name = next_arg_name();
    last_arg();
    return save_workspace(string_text(name)) ? T : NIL;
}

// RESTORE: NIL when the file cannot be opened or is no Workspace. Otherwise the
// old world is gone and nothing may return into it: the message goes to the
// restored world's fresh output stream and control goes to the top level.
Node* subr_restore() {
    Node* name = next_arg_name();
    last_arg();
    if (!restore_workspace(string_text(name))) return NIL;
    stdout_putstr("[ returning to the top level ]\n");
    jump_to_restore_target();
}
