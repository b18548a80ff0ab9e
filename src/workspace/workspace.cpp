// workspace.cpp: writing the heap to a Workspace file and reading one back.
//
// The writer walks the Segments right after a collection, so every node it meets
// is in use. The reader never trusts a file: it reads the whole of it into memory
// and checks every record, offset, size, reference and text before the running
// heap is touched, and replaces the heap only when the file is a complete image
// that this interpreter could have written and the memory its heap needs has
// been had: the Segments' headers and room, and every block. Once release_heap
// has run, nothing is left that could fail.
//
// Offsets are positions: the nodes of all Segments lie one after another
// (heap_nodes), so both ways an offset and a node are found by arithmetic alone.
//
// The checking code holds C++ containers. It calls no Lisp and nothing in it
// jumps, so they are always destroyed; the routines that run Lisp afterwards
// (init_symbols, and the collection SAVE starts with) hold none.
#include "workspace/workspace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "objects/objects.h"
#include "platform/console.h"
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
// most 1 GiB of nodes: an image needing more nodes than that many Segments of
// the largest size hold, or than the range holds, cannot be rebuilt, so offsets
// past that are refused before anything is released.
constexpr uint32_t MAX_SEGMENTS = 32767;
constexpr uint64_t HEAP_NODE_LIMIT = (uint64_t(1) << 30) / sizeof(Node);

constexpr size_t RECORD_BYTES = 9;
constexpr size_t JUMP_RECORD_BYTES = 5;

// The check of an image takes a break-key step after this many records.
constexpr size_t RECORDS_PER_STEP = 65536;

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

// The nodes of all Segments as one array (heap_nodes), taken once for a walk that
// does not allocate: the node at index p has the offset 2 + 2 x p.
struct NodeSpan {
    Ref first = 0;        // the reference of index 0
    uint32_t count = 0;   // nodes in the array; 0 while there is no Segment
};

static NodeSpan node_span() {
    NodeSpan span;
    if (Node* nodes = heap_nodes()) {
        span.first = ref_of(nodes);
        span.count = static_cast<uint32_t>(heap_node_count());
    }
    return span;
}

// The offset of the node a reference names; false when it names no node of any
// Segment (outside them all, or not at a node's start).
static bool locate_ref(Ref ref, const NodeSpan& span, uint32_t* offset) {
    if (ref == 0) {
        *offset = 0;
        return true;
    }
    if (ref < span.first) return false;
    uint32_t bytes = ref - span.first;
    if (bytes % sizeof(Node) != 0 || bytes / sizeof(Node) >= span.count) return false;
    *offset = FIRST_OFFSET + 2 * static_cast<uint32_t>(bytes / sizeof(Node));
    return true;
}

bool ref_to_offset(Ref ref, uint32_t* offset) { return locate_ref(ref, node_span(), offset); }

uint32_t node_to_offset(const Node* node) {
    uint32_t offset;
    Ref ref = ref_of(node);
    if (!ref_to_offset(ref, &offset))
        signal_error("bad pointer found during image save", new_fixnum(static_cast<int32_t>(ref)));
    return offset;
}

// The Segment last found while mapping offsets to nodes, with the offset of its
// first node. It lives only as long as one lookup: Segments may be released.
struct SegmentCursor {
    Segment* seg = nullptr;
    uint32_t base = 0;
};

// Segments made while restoring: AllocCount nodes, kept within what one Segment
// may hold (image_layout makes them larger where so many would be too many). With AllocCount 0 or less the heap could not hold the image at all,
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
static void put_ref(uint8_t* p, Ref ref, const NodeSpan& span, bool* sound, Ref* bad) {
    uint32_t offset = 0;
    if (!locate_ref(ref, span, &offset)) {
        if (*sound) *bad = ref;
        *sound = false;
        offset = 0;
    }
    put32(p, offset);
}

static bool encode_payload(const Node* n, uint8_t payload[8], const NodeSpan& span, Ref* bad) {
    std::memset(payload, 0, 8);
    bool sound = true;
    switch (n->type) {
    case FREE:
    case CONS:
    case UNNAMED_STREAM:
        put_ref(payload, n->a, span, &sound, bad);
        put_ref(payload + 4, n->b, span, &sound, bad);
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
    return encode_payload(node, payload, node_span(), bad);
}

// -- Saving --------------------------------------------------------------------

// Where the writer's bytes go: the new file of a SAVE, or memory.
struct ImageOut {
    FileReplacement* file = nullptr;
    std::vector<uint8_t>* memory = nullptr;
};

static void write_bytes(ImageOut* out, const uint8_t* bytes, size_t n) {
    if (out->file)
        replacement_write(out->file, bytes, n);
    else
        out->memory->insert(out->memory->end(), bytes, bytes + n);
}

static void write_offset_record(ImageOut* out, uint32_t offset) {
    uint8_t record[JUMP_RECORD_BYTES] = {FREE};
    put32(record + 1, offset);
    write_bytes(out, record, sizeof record);
}

// A jump out of the collection (*GC-HOOK* may throw, fail or be broken into)
// takes the new file away with it, and the console says what became of the old
// one, after whatever the jump printed.
static void abandon_file(void* file) {
    replacement_abandon(static_cast<FileReplacement*>(file));
    console_notice(SAVE_ABANDONED);
}

// A step of SAVE or RESTORE (break_key_step) at which a break key that has come
// in ends the work: true when one waits. The caller gives up what it holds, and
// its built-in then lets the poll act on the key.
static bool broken_into() {
    break_key_step();
    return break_key_waiting();
}

// SAVE broken into before the new file took the old one's place: the new file is
// removed, the old one stays.
static bool abandon_broken_save(FileReplacement* file) {
    replacement_abandon(file);
    return false;
}

// The new file is removed before the report, which may allocate; the old one stays.
[[noreturn]] static void abandon_save(ImageOut* out, Ref bad) {
    if (out->file) replacement_abandon(out->file);
    signal_error("bad pointer found during image save", new_fixnum(static_cast<int32_t>(bad)));
}

// A step of the walks at the end of each Segment: a SAVE to a file may be broken
// into there (broken_into); an image written into memory is never broken off.
static bool write_broken_into(const ImageOut* out) { return out->file && broken_into(); }

// Writes the image of the heap, which a collection has just left: the header,
// a record for every node in use, the terminator, then the data section. False
// when a break key ended it at a step, the image then incomplete.
static bool write_image(ImageOut* out) {
    // From here to the end nothing allocates, so the Segments hold still.
    const NodeSpan span = node_span();
    uint8_t bytes[RECORD_BYTES];
    uint32_t header;
    if (!locate_ref(ref_of(ObarraySymbol), span, &header)) abandon_save(out, ref_of(ObarraySymbol));
    put32(bytes, header);
    write_bytes(out, bytes, 4);

    uint32_t off = FIRST_OFFSET;       // the offset of the node being visited
    uint32_t written = FIRST_OFFSET;   // the offset a reader assumes for the next record
    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        for (int i = 0; i < seg->count; i++, off += 2) {
            const Node* n = &seg->nodes[i];
            if (n->type == FREE) continue;
            if (off != written) {
                write_offset_record(out, off);
                written = off;
            }
            bytes[0] = n->type;
            Ref bad = 0;
            if (!encode_payload(n, bytes + 1, span, &bad)) abandon_save(out, bad);
            // A string whose block was refused holds no text: it is written empty.
            if (n->type == STRING && !string_text(n)) put16(bytes + 1, 1);
            write_bytes(out, bytes, RECORD_BYTES);
            written += 2;
        }
        if (write_broken_into(out)) return false;
    }
    write_offset_record(out, 0);

    for (Segment* seg = SegmentList; seg; seg = seg->next) {
        for (int i = 0; i < seg->count; i++) {
            const Node* n = &seg->nodes[i];
            if (vector_layout(n)) {
                const Ref* data = vector_data(n);
                for (int k = 0; k < vector_size(n); k++) {
                    uint32_t offset;
                    if (!locate_ref(data[k], span, &offset)) abandon_save(out, data[k]);
                    put32(bytes, offset);
                    write_bytes(out, bytes, 4);
                }
            } else if (n->type == STRING) {
                static const uint8_t empty = 0;
                if (string_text(n))
                    write_bytes(out, reinterpret_cast<const uint8_t*>(string_text(n)),
                                static_cast<size_t>(string_length(n)));
                else
                    write_bytes(out, &empty, 1);
            }
        }
        if (write_broken_into(out)) return false;
    }
    return true;
}

// The image goes to a new file beside the old one, which it replaces only once
// it is complete and on the disk; every write is checked. So a save that fails
// for any reason, a full disk or a kill part-way included, leaves the old file
// as it was, and a RESTORE meanwhile reads the old image or the new one.
//
// The walks cannot be broken into where they stand (a break loop would move the
// Segments under them), so they take steps instead: when the new file is made,
// after the collection, after each Segment of either walk, and after the new file
// has replaced the old one. A break key seen at a step before that last one
// abandons the save, with the old file kept.
bool save_workspace(const char* name) {
    char path[PATH_AREA];
    if (!workspace_file_name(name, path, sizeof path)) return false;
    // The writer makes a stream node ahead of the collection, as it always has:
    // the node is live while the Segments are walked, so each image holds its
    // record, and a world saves to the same bytes as before.
    Node* stream = NIL;
    ProtectScope keep(&stream);
    stream = new_file_stream(NO_FILE);
    FileReplacement file;
    if (!replacement_begin(&file, path)) return false;
    if (broken_into()) return abandon_broken_save(&file);
    ContextFrame frame;
    begin_release_context(&frame, abandon_file, &file);
    collect_garbage();
    end_context(&frame);
    if (broken_into()) return abandon_broken_save(&file);
    ImageOut out;
    out.file = &file;
    if (!write_image(&out)) return abandon_broken_save(&file);
    bool saved = replacement_commit(&file);
    break_key_step();
    return saved;
}

void save_workspace_bytes(std::vector<uint8_t>* bytes) {
    // The same steps as a SAVE, so that the bytes are the file's.
    Node* stream = NIL;
    ProtectScope keep(&stream);
    stream = new_file_stream(NO_FILE);
    collect_garbage();
    bytes->clear();
    ImageOut out;
    out.memory = bytes;
    write_image(&out);
}

// -- Reading an image ----------------------------------------------------------------

// A node offset names the node at this position (see heap_nodes).
static uint32_t position_of(uint32_t offset) { return (offset - FIRST_OFFSET) / 2; }

// A place in the node section where a walk can start: the file position of a
// record or jump, and the node position the walk has reached there. One is kept
// for every LANDMARK_ITEMS records and jumps, so any record is found again from
// its node position by a short walk from the last landmark before it.
struct Landmark {
    uint32_t position;
    size_t at;
};
constexpr size_t LANDMARK_ITEMS = 16;

// The bytes of a whole file, and what walking its node section has found.
struct Image {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    size_t capacity = 0;
    uint32_t header = 0;
    std::vector<uint8_t> tags;     // by node position: its record's tag; FREE for no record
    std::vector<Landmark> landmarks;   // in file order, so by rising position
    size_t record_count = 0;
    uint32_t last_offset = 0;      // the offset of the last record
    // The walk of the node section, which goes as far as the bytes read so far.
    size_t scan_at = 4;            // the next record or jump to read
    size_t items = 0;              // records and jumps read
    uint32_t current = FIRST_OFFSET;
    size_t data_size = 0;          // the bytes the records read so far own in the data section
    size_t blocks_needed = 0;      // records that own data: vectors and strings
    size_t data_start = 0;         // set once the terminator is read
    // The data of the header's record and of every ARRAY the size of an Obarray,
    // noted while the records are checked, for the check of the Obarray.
    const uint8_t* header_data = nullptr;
    std::vector<std::pair<uint32_t, const uint8_t*>> tables;   // by position, rising
};

// Makes room for capacity bytes in all.
static void reserve_bytes(Image* image, size_t capacity) {
    if (capacity <= image->capacity) return;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[capacity]);
    if (image->size) std::memcpy(bytes.get(), image->bytes.get(), image->size);
    image->bytes = std::move(bytes);
    image->capacity = capacity;
}

// Appends the file's next bytes, up to want of them, to the image; fewer only at
// the end of the file. False on a read error.
static bool read_piece(std::FILE* file, Image* image, size_t want) {
    if (image->capacity - image->size < want)
        reserve_bytes(image, std::max(image->capacity * 2, image->size + want));
    size_t got = std::fread(image->bytes.get() + image->size, 1, want, file);
    image->size += got;
    return got == want || !std::ferror(file);
}

// The Segments of a heap rebuilt from an image: the presets, then Segments of
// the restore's size, the last only as large as the image needs, so that a world
// that filled the heap's range comes back into the same range. The heap holds
// every node the image names, and free nodes besides for what the restore makes
// afterwards (init_symbols_nodes): the image's own free nodes serve first, and
// the heap is made larger only by what they lack. Where AllocCount's Segments
// would be more than a reader may number, they are made as large as needed.
struct HeapLayout {
    uint64_t nodes = 0;      // presets included
    int segment_size = 0;
    int segments = 0;        // presets included
};

// False when no layout within the Segments' number and size holds the image
// whose last record is at node position last.
static bool image_layout(uint32_t last, size_t records, HeapLayout* layout) {
    uint64_t nodes = uint64_t(last) + 1;
    uint64_t wanted = uint64_t(records) + static_cast<uint64_t>(init_symbols_nodes());
    if (nodes < wanted) nodes = wanted;
    uint64_t beyond = nodes - PRESET_NODES;   // the records include the presets
    uint64_t size = static_cast<uint64_t>(restore_segment_size());
    constexpr uint64_t NUMBERED = MAX_SEGMENTS - 2;
    if (size * NUMBERED < beyond) size = (beyond + NUMBERED - 1) / NUMBERED;
    if (size > uint64_t(MAX_SEGMENT_NODES)) return false;
    layout->nodes = nodes;
    layout->segment_size = static_cast<int>(size);
    layout->segments = 2 + static_cast<int>((beyond + size - 1) / size);
    return true;
}

// The largest offset a reader can give a node: its heap must fit the Segments'
// number and size, and the heap's range here. A file that names a node past it
// is refused before anything is made for it; take_segments then checks the
// whole heap the image needs.
static uint64_t largest_heap_anywhere() {
    uint64_t nodes = PRESET_NODES + uint64_t(MAX_SEGMENT_NODES) * (MAX_SEGMENTS - 2);
    return nodes > HEAP_NODE_LIMIT ? HEAP_NODE_LIMIT : nodes;
}

static uint32_t largest_offset() {
    uint64_t nodes = largest_heap_anywhere();
    int64_t room = heap_capacity_nodes();
    if (room < int64_t(PRESET_NODES)) room = PRESET_NODES;
    if (nodes > uint64_t(room)) nodes = uint64_t(room);
    return static_cast<uint32_t>(FIRST_OFFSET + 2 * (nodes - 1));
}

// What a record owns in the data section, by tag: 4 bytes for each element of a
// vector layout, the text of a STRING with its NUL, nothing for the other types.
// The size or length field must lie within least and most.
struct DataRule {
    int least;
    int most;
    size_t unit;
};
static constexpr DataRule NO_DATA = {INT16_MIN, INT16_MAX, 0};
static constexpr DataRule VECTOR_DATA = {0, MAX_VECTOR_SIZE, 4};
static constexpr DataRule DATA_RULES[NODE_TYPE_COUNT] = {
    NO_DATA,            // FREE
    NO_DATA,            // SUBR
    NO_DATA,            // FSUBR
    NO_DATA,            // CONS
    VECTOR_DATA,        // SYMBOL
    NO_DATA,            // FIXNUM
    NO_DATA,            // FLONUM
    {1, MAX_STRING_LENGTH, 1},   // STRING
    VECTOR_DATA,        // OBJECT
    NO_DATA,            // FILE_STREAM
    VECTOR_DATA,        // ARRAY
    VECTOR_DATA,        // CLOSURE
    NO_DATA,            // CHARACTER
    NO_DATA,            // UNNAMED_STREAM
};

// The bytes a record of a known tag owns in the data section; false for a size
// or length that no node can have.
static bool record_data_bytes(const uint8_t* record, size_t* bytes) {
    const DataRule& rule = DATA_RULES[record[0]];
    int field = static_cast<int16_t>(get16(record + 1));
    *bytes = rule.unit ? size_t(field) * rule.unit : 0;
    return field >= rule.least && field <= rule.most;
}

// The preset Segments must hold exactly their values: new_fixnum and new_char
// hand those nodes out by position. So the first records fill positions 0 to 639
// in turn, with those values.
static bool preset_is_sound(size_t i, uint32_t position, const uint8_t* record) {
    if (position != i) return false;
    if (i < size_t(PRESET_FIXNUMS))
        return record[0] == FIXNUM && static_cast<int32_t>(get32(record + 1)) == int32_t(i) - 128;
    return record[0] == CHARACTER && get16(record + 1) == uint32_t(i - PRESET_FIXNUMS);
}

enum class Scan { REFUSED, MORE, DONE };

// Set when the image read last was refused for want of memory here rather than
// for what it holds: a heap or blocks larger than this session may have, though
// the image was sound as far as it was read.
static bool ShortOfMemory = false;

bool restore_refused_for_memory() { return ShortOfMemory; }

// An offset past what the heap here can hold, which a heap elsewhere could.
static void note_offset_past_limit(uint32_t offset) {
    if (offset <= FIRST_OFFSET + 2 * (largest_heap_anywhere() - 1)) ShortOfMemory = true;
}

// Walks the node section on from where the last call stopped, as far as the
// bytes read so far hold whole records; DONE at the terminator. The node offsets
// must rise through the file (as the writer makes them), and the presets come first.
static Scan scan_node_section(Image* image) {
    const uint8_t* bytes = image->bytes.get();
    const size_t size = image->size;
    if (size < 4) return Scan::MORE;
    image->header = get32(bytes);
    const uint32_t limit = largest_offset();
    // The walk keeps its state in locals and stores it back at the end.
    std::vector<uint8_t>& tags = image->tags;
    size_t at = image->scan_at;
    uint32_t current = image->current;
    size_t records = image->record_count;
    size_t data_size = image->data_size;
    size_t items = image->items;
    Scan result = Scan::MORE;
    for (; at < size; items++) {
        const uint8_t* record = bytes + at;
        if (items % LANDMARK_ITEMS == 0 && (image->landmarks.empty() || image->landmarks.back().at != at))
            image->landmarks.push_back({position_of(current), at});
        if (record[0] == FREE) {
            if (size - at < JUMP_RECORD_BYTES) break;
            uint32_t offset = get32(record + 1);
            at += JUMP_RECORD_BYTES;
            if (offset == 0) {
                result = records < size_t(PRESET_NODES) ? Scan::REFUSED : Scan::DONE;
                image->data_start = at;
                break;
            }
            if (offset % 2 != 0 || offset < current || offset > limit) {
                if (offset % 2 == 0 && offset > limit) note_offset_past_limit(offset);
                result = Scan::REFUSED;
                break;
            }
            current = offset;
            continue;
        }
        if (record[0] > UNNAMED_STREAM || current > limit) {
            if (record[0] <= UNNAMED_STREAM) note_offset_past_limit(current);
            result = Scan::REFUSED;
            break;
        }
        if (size - at < RECORD_BYTES) break;
        uint32_t position = position_of(current);
        size_t bytes_owned;
        if (!record_data_bytes(record, &bytes_owned) ||
            (records < size_t(PRESET_NODES) && !preset_is_sound(records, position, record))) {
            result = Scan::REFUSED;
            break;
        }
        // Grown by doubling up to the last position a heap can have, FREE past the
        // last record: at most a byte for each node the image's heap would hold.
        if (position >= tags.size())
            tags.resize(std::min(std::max(2 * tags.size(), size_t(position) + 1), size_t(position_of(limit)) + 1),
                        FREE);
        tags[position] = record[0];
        data_size += bytes_owned;
        if (bytes_owned) image->blocks_needed++;
        records++;
        image->last_offset = current;
        current += 2;
        at += RECORD_BYTES;
    }
    image->scan_at = at;
    image->current = current;
    image->record_count = records;
    image->data_size = data_size;
    image->items = items;
    return result;
}

// The first piece of a file is enough to refuse most files that are no image;
// the rest is read only when the piece begins as an image does.
constexpr size_t FIRST_PIECE = 64 * 1024;

// Reads on to the end of the file, or until the image holds limit bytes: into
// the room already made, then each time as much as has arrived so far. A file
// claims no buffer beyond about twice what it holds, whatever its records say.
static bool read_to_end(std::FILE* file, Image* image, size_t limit) {
    while (image->size < limit) {
        size_t room = image->capacity - image->size;
        size_t want = std::min(room ? room : std::max(FIRST_PIECE, image->size), limit - image->size);
        size_t before = image->size;
        if (!read_piece(file, image, want)) return false;
        if (image->size - before < want) return true;
    }
    return true;
}

// Reads the file whole and walks its node section; false when it cannot be an
// image: cut short, a record no node can have, or bytes after the data section.
// The rest of the file is read whatever the first piece held: its node section
// may end inside the piece while the strings and vectors run on past it.
static bool read_image(const char* path, Image* image) {
    // A FIFO is waited on, the break keys acting: nothing is held yet.
    std::FILE* file = file_open_whole(path);
    if (!file) return false;
    // The first step of a restore comes once there is a file to read: a name
    // that opens no file is refused as though no key had come.
    if (broken_into()) {
        std::fclose(file);
        return false;
    }
    // The size of a regular file, to make room at once; only a hint.
    size_t hint = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long end = std::ftell(file);
        if (end > 0) hint = static_cast<size_t>(end);
        std::rewind(file);
    }
    bool read = read_piece(file, image, FIRST_PIECE);
    Scan scan = read ? scan_node_section(image) : Scan::REFUSED;
    if (scan != Scan::REFUSED) {
        // Once the terminator is read, the image's size is known: one byte past
        // it shows whether anything follows, and a file that goes on for ever (a
        // pipe) is not read further. Otherwise the file is read to its end.
        size_t limit = SIZE_MAX;
        if (scan == Scan::DONE) limit = image->data_start + image->data_size + 1;
        // One byte past the size, so that the end of the file is seen at once.
        reserve_bytes(image, std::min(hint + 1, limit));
        read = read_to_end(file, image, limit);
        if (!read)
            scan = Scan::REFUSED;
        else if (scan == Scan::MORE)
            scan = scan_node_section(image);
    }
    std::fclose(file);
    // Exactly the bytes the records own follow the terminator.
    return scan == Scan::DONE && image->size - image->data_start == image->data_size;
}

// The memory a heap holding the image needs, taken while the running heap still
// stands: the headers of its Segments and room for their nodes in the heap's
// range (reserve_segments), and a block for each vector and string, in record
// order. Nothing can be refused once the running heap is released.
class ImageMemory {
public:
    ImageMemory() = default;
    ImageMemory(const ImageMemory&) = delete;
    ImageMemory& operator=(const ImageMemory&) = delete;
    ~ImageMemory() {
        for (void* block : blocks_) std::free(block);
        if (segments_taken_) drop_reserved_segments();
    }

    // The Segments' headers and room; false, with nothing kept, when refused.
    bool take_segments(const Image& image) {
        if (!image_layout(position_of(image.last_offset), image.record_count, &layout_) ||
            !reserve_segments(layout_.segments, static_cast<int64_t>(layout_.nodes))) {
            ShortOfMemory = true;
            return false;
        }
        segments_taken_ = true;
        blocks_.reserve(image.blocks_needed);
        return true;
    }

    const HeapLayout& layout() const { return layout_; }

    // The block of one record (none for a record that owns no data), taken as
    // the records are checked, in their order; false when refused, by the
    // system or because the new heap's blocks would pass the blocks' budget.
    bool take_block(const uint8_t* record) {
        size_t bytes;
        record_data_bytes(record, &bytes);
        if (bytes == 0) return true;
        charged_ += block_charge(bytes);
        void* block = charged_ > block_budget() ? nullptr : allocate_block(bytes);
        if (!block) {
            ShortOfMemory = true;
            return false;
        }
        blocks_.push_back(block);
        return true;
    }

    // The blocks, in record order; each belongs to its node from here on.
    void* next_block() { return blocks_[handed_++]; }
    // The heap is built: its nodes own the blocks, and the headers not used yet
    // stay reserved for the Segments made next.
    void handed_over() {
        blocks_.clear();
        charged_ = 0;
        handed_ = 0;
        segments_taken_ = false;
    }

private:
    std::vector<void*> blocks_;
    size_t charged_ = 0;   // the blocks' charges
    size_t handed_ = 0;
    bool segments_taken_ = false;
    HeapLayout layout_;
};

// -- Checking an image -----------------------------------------------------------------

// Calls visit (position, record, data) for each record of a node section that
// scan_node_section has walked, in file order: its node position, its bytes from
// the tag on, and its elements or text in the data section. Stops when visit
// answers false, and answers that.
template <typename Visit>
static bool for_each_record(const Image& image, Visit visit) {
    const uint8_t* bytes = image.bytes.get();
    const uint8_t* data = bytes + image.data_start;
    size_t at = 4;
    uint32_t position = 0;
    for (;;) {
        const uint8_t* record = bytes + at;
        if (record[0] == FREE) {
            uint32_t offset = get32(record + 1);
            if (offset == 0) return true;
            position = position_of(offset);
            at += JUMP_RECORD_BYTES;
            continue;
        }
        if (!visit(position, record, data)) return false;
        size_t bytes_owned;
        record_data_bytes(record, &bytes_owned);
        data += bytes_owned;
        position++;
        at += RECORD_BYTES;
    }
}

// The tag of the record an offset names; FREE for NIL and for an offset no
// record fills (a reference to it would name a FREE node).
static int tag_at(const Image& image, uint32_t offset) {
    if (offset == 0 || offset % 2 != 0) return FREE;
    uint32_t position = position_of(offset);
    return position < image.tags.size() ? image.tags[position] : int(FREE);
}

// NIL, or a node that some record fills.
static bool names_a_node(const Image& image, uint32_t offset) {
    return offset == 0 || tag_at(image, offset) != FREE;
}

// The bytes of the record an offset names, which tag_at has found: a walk from
// the last landmark before its position.
static const uint8_t* record_at(const Image& image, uint32_t offset) {
    const uint32_t position = position_of(offset);
    auto landmark = std::upper_bound(image.landmarks.begin(), image.landmarks.end(), position,
                                     [](uint32_t p, const Landmark& l) { return p < l.position; }) - 1;
    const uint8_t* bytes = image.bytes.get();
    uint32_t current = landmark->position;
    for (size_t at = landmark->at;;) {
        if (bytes[at] == FREE) {
            current = position_of(get32(bytes + at + 1));
            at += JUMP_RECORD_BYTES;
        } else {
            if (current == position) return bytes + at;
            current++;
            at += RECORD_BYTES;
        }
    }
}

// A record's own checks: its references name nodes that records fill; its size,
// length, code or BuiltinTable position is one its node can have; a string's text
// ends in its NUL. Notes the data that the check of the Obarray reads.
static bool record_is_sound(Image* image, uint32_t position, const uint8_t* record,
                            const uint8_t* data) {
    const uint8_t* payload = record + 1;
    switch (record[0]) {
    case CONS:
    case UNNAMED_STREAM:
        return names_a_node(*image, get32(payload)) && names_a_node(*image, get32(payload + 4));
    case SUBR:
    case FSUBR: {
        uint32_t index = get16(payload + 4);
        return index < uint32_t(BUILTIN_COUNT) && BuiltinTable[index].kind == record[0] &&
               BuiltinTable[index].function;
    }
    case SYMBOL:
    case OBJECT:
    case ARRAY:
    case CLOSURE: {
        int size = static_cast<int16_t>(get16(payload));
        if (record[0] == SYMBOL && size != 4) return false;
        if (record[0] == CLOSURE && size != 11) return false;
        if (record[0] == OBJECT && size < 1) return false;
        for (int k = 0; k < size; k++)
            if (!names_a_node(*image, get32(data + 4 * k))) return false;
        if (record[0] == SYMBOL) {
            uint32_t pname = get32(data + 4 * SYM_PNAME);
            if (pname != 0 && tag_at(*image, pname) != STRING) return false;
        }
        if (FIRST_OFFSET + 2 * position == image->header) image->header_data = data;
        if (record[0] == ARRAY && size == OBARRAY_SIZE) image->tables.push_back({position, data});
        return true;
    }
    case STRING:
        return data[get16(payload) - 1] == 0;
    case CHARACTER:
        return get16(payload) <= 255;
    case FILE_STREAM: {
        uint32_t saved = get16(payload + 4);
        return saved <= 255 || saved == 0xFFFF;
    }
    default:   // FIXNUM, FLONUM: any bits
        return true;
    }
}

// The header names a SYMBOL whose value is the Obarray: an ARRAY of buckets, each
// a proper list of symbols. Interning walks it before anything else can check.
static bool obarray_is_sound(const Image& image) {
    if (tag_at(image, image.header) != SYMBOL) return false;
    uint32_t table_offset = get32(image.header_data + 4 * SYM_VALUE);
    if (tag_at(image, table_offset) != ARRAY) return false;
    // Only an ARRAY the size of an Obarray was noted.
    auto table = std::lower_bound(image.tables.begin(), image.tables.end(), position_of(table_offset),
                                  [](const auto& t, uint32_t p) { return t.first < p; });
    if (table == image.tables.end() || table->first != position_of(table_offset)) return false;
    for (int i = 0; i < OBARRAY_SIZE; i++) {
        uint32_t cell = get32(table->second + 4 * i);
        // A list longer than the image has nodes is a cycle.
        for (size_t steps = 0; cell != 0; steps++) {
            if (tag_at(image, cell) != CONS || steps > image.record_count) return false;
            const uint8_t* pair = record_at(image, cell);
            if (tag_at(image, get32(pair + 1)) != SYMBOL) return false;
            cell = get32(pair + 5);
        }
    }
    return true;
}

// Checks the image, taking the memory its heap needs as it goes: the Segments
// first, then each record's block once the record is found sound. False when
// the image is not sound or the memory is refused; what was taken goes back
// with memory.
static bool image_is_sound(Image* image, ImageMemory* memory) {
    size_t checked = 0;
    return memory->take_segments(*image) &&
           for_each_record(*image, [image, memory, &checked](uint32_t position, const uint8_t* record,
                                                             const uint8_t* data) {
               if (++checked % RECORDS_PER_STEP == 0 && broken_into()) return false;
               return record_is_sound(image, position, record, data) && memory->take_block(record);
           }) &&
           obarray_is_sound(*image);
}

// -- Rebuilding the heap --------------------------------------------------------------

// Fills a node from its record and, for a vector or a string, the block made
// for it from its data.
static void fill_node(Node* n, const uint8_t* record, const uint8_t* data, void* block_memory, Ref first) {
    // An offset names the node at its position in heap_nodes, whose first is first.
    auto ref_at = [first](uint32_t offset) -> Ref {
        return offset == 0 ? 0 : first + position_of(offset) * static_cast<Ref>(sizeof(Node));
    };
    const uint8_t* p = record + 1;
    n->type = record[0];
    n->flags = 0;
    n->half = 0;
    n->a = 0;
    n->b = 0;
    switch (record[0]) {
    case CONS:
    case UNNAMED_STREAM:
        n->a = ref_at(get32(p));
        n->b = ref_at(get32(p + 4));
        break;
    case SUBR:
    case FSUBR:
        n->half = static_cast<uint16_t>(get16(p + 4));
        set_node_address(n, reinterpret_cast<void*>(BuiltinTable[subr_index(n)].function));
        break;
    case SYMBOL:
    case OBJECT:
    case ARRAY:
    case CLOSURE: {
        n->half = static_cast<uint16_t>(get16(p));
        int size = vector_size(n);
        if (size == 0) break;
        Ref* block = static_cast<Ref*>(block_memory);
        count_block(size_t(size) * sizeof(Ref));
        for (int k = 0; k < size; k++) block[k] = ref_at(get32(data + 4 * k));
        set_node_address(n, block);
        break;
    }
    case STRING: {
        n->half = static_cast<uint16_t>(get16(p));
        int length = string_length(n);
        char* text = static_cast<char*>(block_memory);
        count_block(static_cast<size_t>(length));
        std::memcpy(text, data, length);
        set_node_address(n, text);
        break;
    }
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
        // The stream comes back closed (its file is NO_FILE), its pushed-back
        // character kept.
        uint32_t saved = get16(p + 4);
        if (saved != 0) set_stream_saved(n, static_cast<int16_t>(saved));
        break;
    }
    default:
        break;
    }
}

// Releases the running heap and builds the image's in its place. No way back,
// and nothing left to fail: the memory was taken beforehand.
static void rebuild_heap(const Image& image, ImageMemory* memory) {
    release_heap();
    break_key_step();
    // The dynamic state named nodes of the old heap.
    CurrentContext = nullptr;
    ExitValue = NIL;
    CallDepth = -1;
    BreakLevel = 0;
    UnboundMarker = NIL;
    T = NIL;

    FixnumSegment = new_segment(PRESET_FIXNUMS);
    if (!FixnumSegment) fatal_error("insufficient memory - fixnum segment");
    PresetFixnumZero = &FixnumSegment->nodes[128];   // filled from the image below
    CharSegment = new_segment(PRESET_CHARS);
    if (!CharSegment) fatal_error("insufficient memory - character segment");
    // The Segments of the layout, whose headers and room were taken.
    const HeapLayout& layout = memory->layout();
    for (uint64_t made = PRESET_NODES; made < layout.nodes;) {
        uint64_t count = std::min(uint64_t(layout.segment_size), layout.nodes - made);
        if (!new_segment(static_cast<int>(count))) fatal_error("insufficient memory - segment");
        made += count;
    }
    Node* nodes = heap_nodes();
    const Ref first = ref_of(nodes);
    for_each_record(image, [nodes, first, memory](uint32_t position, const uint8_t* record, const uint8_t* data) {
        size_t bytes;
        record_data_bytes(record, &bytes);
        fill_node(&nodes[position], record, data, bytes ? memory->next_block() : nullptr, first);
        return true;
    });
    memory->handed_over();
    ObarraySymbol = &nodes[position_of(image.header)];
    break_key_step();
}

// The bytes of a whole image, given at once, walked as read_image walks a file.
static bool image_from_bytes(const uint8_t* bytes, size_t size, Image* image) {
    reserve_bytes(image, size + 1);
    if (size) std::memcpy(image->bytes.get(), bytes, size);
    image->size = size;
    return scan_node_section(image) == Scan::DONE && image->size - image->data_start == image->data_size;
}

// Reads and checks the image (read fills it), takes the memory its heap needs,
// then replaces the heap; false, with nothing changed, when it is not a sound
// image, its heap cannot be had, or a break key came in first.
//
// A break key is looked at in steps up to the release of the running heap (before
// the read, after it, every RECORDS_PER_STEP records checked and once the check
// is done): one seen there abandons the restore and leaves the world as it was.
// From the release on the keys are held, and the steps taken (the heap released,
// rebuilt, its free nodes linked, the own symbols made) only count, until the new
// world is complete: a key that comes meanwhile acts at the first poll after.
template <typename Read>
static bool replace_heap_from(Read read, ImageMemory* memory) {
    Image image;
    bool sound;
    ShortOfMemory = false;
    try {
        sound = read(&image) && !broken_into() && image_is_sound(&image, memory) && !broken_into();
    } catch (const std::bad_alloc&) {
        sound = false;   // an image too large to check cannot be rebuilt either
        ShortOfMemory = true;
    }
    if (!sound) return false;
    hold_break_keys();   // released by settle_restored_heap
    rebuild_heap(image, memory);
    return true;
}

// After the heap is replaced: nodes no record filled become free. Every
// restored node was in use when the image was written; the few that only the
// writer's own evaluation reached are freed by the next collection, so none is
// needed here (marking a large image would cost more than all the rest of the
// restore). The interpreter's own symbols and console streams are then made
// from free nodes the layout holds for them. The reserve is held where the
// range has room for it, or by a collection that frees enough (see memory.h).
static void settle_restored_heap() {
    link_free_nodes();
    break_key_step();
    init_symbols();
    link_object_symbols();
    drop_reserved_segments();
    break_key_step();
    release_break_keys();
}

bool restore_workspace_bytes(const uint8_t* bytes, size_t size) {
    {
        ImageMemory memory;
        auto read = [bytes, size](Image* image) { return image_from_bytes(bytes, size, image); };
        if (!replace_heap_from(read, &memory)) return false;
    }
    settle_restored_heap();
    return true;
}

bool restore_workspace(const char* name) {
    char path[PATH_AREA];
    if (!workspace_file_name(name, path, sizeof path)) return false;
    {
        ImageMemory memory;
        auto read = [path](Image* image) { return read_image(path, image); };
        if (!replace_heap_from(read, &memory)) return false;
    }
    settle_restored_heap();
    return true;
}

// -- Built-ins -----------------------------------------------------------------

// SAVE: writes the Workspace; NIL when the file cannot be opened or written,
// the old file then left as it was. A break key that came in while it ran is
// acted on once it has ended, after a line that says whether the file was
// replaced; continuing from the key's break loop starts an abandoned save again.
Node* subr_save() {
    Node* name = next_arg_name();
    last_arg();
    ProtectScope keep(&name);
    for (;;) {
        bool saved = save_workspace(string_text(name));
        if (!break_key_waiting()) return saved ? T : NIL;
        // The line goes out before the key acts: its own output polls.
        hold_break_keys();
        stdout_putstr(saved ? SAVE_DONE_BEFORE_BREAK : SAVE_ABANDONED);
        release_break_keys();
        console_poll();
        if (saved) return T;
    }
}

// RESTORE: NIL when the file cannot be opened or is no Workspace. Otherwise the
// old world is gone and nothing may return into it: the message goes to the
// restored world's fresh output stream and control goes to the top level.
//
// A break key that comes in before the running heap is released abandons the
// restore, this world intact, and then acts as at any poll; continuing from its
// break loop starts the restore again. One that comes later waits, held, until
// the top level has its frame in the new world.
Node* subr_restore() {
    Node* name = next_arg_name();
    last_arg();
    ProtectScope keep(&name);
    while (!restore_workspace(string_text(name))) {
        if (!break_key_waiting()) return NIL;
        console_poll();
    }
    hold_break_keys();   // released by the top level once its frame is begun again
    stdout_putstr("[ returning to the top level ]\n");
    break_key_step();
    jump_to_restore_target();
}
