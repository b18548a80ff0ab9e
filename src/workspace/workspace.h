// workspace.h: saving the whole heap to a Workspace file and restoring it.
//
// A file holds the node offset of the ObarraySymbol, one record per node in use
// (node references written as node offsets, 2 + 2 x the node's position in the
// Segments), a terminating record, then the elements of every vector and the
// text of every string. All integers are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "memory/node.h"

// Names get ".wks" when they carry no extension; an extended name must fit in
// 100 characters. A name that cannot be formed is a file that cannot be opened.
constexpr int WORKSPACE_NAME_AREA = 101;

// True when the file was written whole; false when it could not be opened or
// written. The image goes to a new file beside the old one, renamed over it once
// complete and on the disk: on any failure, a jump out of the collection (which
// may run *GC-HOOK*) included, the new file is removed and the old one stays as
// it was. A reference that lies in no Segment signals "bad pointer found during
// image save", with the old file kept.
bool save_workspace(const char* name);
// The image a SAVE would write, into memory (the fuzz target of the round
// trip): byte for byte the file's. May collect, run *GC-HOOK* and signal.
void save_workspace_bytes(std::vector<uint8_t>* bytes);

// What SAVE says when a break key came in while it ran, before the key acts: the
// new file took the old one's place, or it was removed and the old one kept.
constexpr const char* SAVE_DONE_BEFORE_BREAK = "; the file was written before the break";
constexpr const char* SAVE_ABANDONED = "; SAVE abandoned: the file was not changed";

// False when the file cannot be opened, is not a complete, well-formed
// Workspace, or needs more memory than can be had: the whole file is read and
// checked, and the memory its heap needs taken, before the running heap is
// touched, so a false result leaves everything as it was. True once the heap has
// been replaced: the contexts, the EvalStack, the environments, CallDepth and
// BreakLevel are reset, so the caller must not return into the old world (RESTORE
// jumps to the top level at once).
bool restore_workspace(const char* name);
// The same for an image given as bytes (the fuzz target of the loader).
bool restore_workspace_bytes(const uint8_t* bytes, size_t size);
// After a restore that answered false: true when the image was refused for want
// of memory here (its heap or its blocks larger than this session may have)
// rather than for what it holds, as far as it was read.
bool restore_refused_for_memory();

// Node offsets. node_to_offset signals "bad pointer found during image save" for
// a node of no Segment; ref_to_offset answers false instead. offset_to_node maps
// into the running Segments, adding Segments when the offset lies past them
// (fatal when refused); only the restore needs that.
uint32_t node_to_offset(const Node* node);
bool ref_to_offset(Ref ref, uint32_t* offset);
Node* offset_to_node(uint32_t offset);

// The 8 payload bytes of a node as a Workspace record lays them out: node
// offsets for the two fields of a CONS, UNNAMED_STREAM or FREE node, sizes,
// lengths, values, codes and BuiltinTable positions in their places, and 0 in
// the fields a reader ignores (block and routine addresses, files). False when a
// field refers to no node of any Segment; *bad then holds that reference.
bool node_image_payload(const Node* node, uint8_t payload[8], Ref* bad);
