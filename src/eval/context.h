// context.h: dynamic contexts and non-local exits. Every transfer of control that
// leaves a routine early (GO, RETURN-FROM, THROW, error recovery, the break keys)
// searches the ContextFrame chain and jumps with jump_to_context.
//
// A resumption point is a saved machine context, not a C++ exception, so a jump
// runs no destructors. Two kinds of frame hold one. A ContextFrame keeps a whole
// jmp_buf (_setjmp/_longjmp: the signal-free kind), and its resumption code tells
// which kind of jump landed. A BlockFrame keeps only the frame and stack pointers
// and the landing address (__builtin_setjmp/__builtin_longjmp): its setjmp is a
// few stores in the establishing routine, which saves every callee-saved
// register itself, and its jump costs less than a _longjmp. It is the frame of a
// construct that only one kind of jump lands in and that needs no resumption
// code: a named call, a BLOCK, a CATCH, a tag body, a loop's block. A throw that
// unwound the native frames would cost about a microsecond and more for each
// frame it passes: RETURN-FROM out of a loop in a function would cost more than
// the function.
//
// The discipline that follows, kept by every routine that may allocate a node or
// evaluate:
//  - no object whose destructor matters lives in such a routine: text buffers are
//    fixed arrays or belong to a node, files belong to their FILE_STREAM (the sweep
//    closes them), the terminal mode is global state restored at exit;
//  - ProtectScope, and RunningGuard built on it, are the guards allowed there: a
//    jump that skips their destructor puts back the EvalStack top that its target
//    frame saved, which drops their entries;
//  - a local that is changed after begin_context and read after a resumption is
//    kept in memory (its address on the EvalStack) or declared volatile.
// The jump owns the stacks' tops: jump_to_context puts back the EvalStack top,
// the cell stack's top and the rest of the target's saved state before it lands,
// and the landing code finds them put back.
#pragma once
#include <csetjmp>
#include <cstdint>
#include "eval/eval.h"
#include "memory/memory.h"
#include "memory/node.h"

enum ContextKind : uint16_t {
    CTX_GO = 0x0001,
    CTX_RETURN = 0x0002,
    CTX_THROW = 0x0004,
    CTX_ERROR = 0x0008,
    CTX_CLEANUP = 0x0010,
    CTX_CONTINUE = 0x0020,
    CTX_TOP_LEVEL = 0x0040,
    CTX_BREAK_LEVEL = 0x0080,
    CTX_UNWIND = 0x0100,
    CTX_RELEASE = 0x0200,   // a native routine's resource, given back by a jump that passes
    CTX_BLOCK_FRAME = 0x0400,   // a BlockFrame: resumed by __builtin_longjmp
};

// What the chain, its searches and the jump read of every frame. The node
// references are 32-bit (node.h): a frame lives in a native frame, and a named
// call keeps one at every level of a recursion.
struct ContextRecord {
    uint16_t kinds;
    int32_t saved_call_depth;
    ContextRecord* previous;
    Ref tag;
    Ref saved_args;
    Ref saved_var_env;
    Ref saved_fun_env;
    Ref saved_dyn_bindings;
    Ref saved_cell_top;
    int saved_eval_stack_top;
    Ref walk;   // the position of the body that runs inside the frame (a form may cut the list)
};

struct ContextFrame : ContextRecord {
    jmp_buf resume;
    void (*release)(void* data);   // CTX_RELEASE: calls no Lisp, never jumps
    void* release_data;
};

// The resumption point of a BlockFrame, filled by __builtin_setjmp in the
// routine that begins the frame, never in a routine inlined into another: the
// frame pointer, the landing address, the stack pointer.
struct BlockFrame : ContextRecord {
    void* resume[5];
};

extern ContextRecord* CurrentContext;
extern Node* ExitValue;

// Fills the frame from the current state and makes it the CurrentContext. The
// caller then records the resumption point: `if (_setjmp(frame.resume) == 0)`,
// for a BlockFrame `if (__builtin_setjmp(frame.resume) == 0)` with
// CTX_BLOCK_FRAME among the kinds. A resumption returns there with ExitValue set,
// from _setjmp with the kind bit of the jump.
inline void begin_context(ContextRecord* frame, uint16_t kinds, Node* tag) {
    frame->kinds = kinds;
    frame->tag = ref_of(tag);
    frame->previous = CurrentContext;
    frame->saved_eval_stack_top = EvalStackTop;
    frame->saved_args = ref_of(current_args);
    frame->saved_var_env = ref_of(VarEnv);
    frame->saved_fun_env = ref_of(FunEnv);
    frame->saved_dyn_bindings = ref_of(DynBindings);
    frame->saved_call_depth = CallDepth;
    frame->saved_cell_top = ref_of(CellTop);
    frame->walk = 0;
    CurrentContext = frame;
}
// Makes the frame's previous frame current; exactly once per begin_context.
inline void end_context(ContextRecord* frame) { CurrentContext = frame->previous; }
// A frame that no jump lands in: one that passes it calls release(data) on its
// way out. For a native routine that holds something a jump must not leave
// behind (a half-written file) across code that may evaluate. End it with
// end_context.
void begin_release_context(ContextFrame* frame, void (*release)(void*), void* data);
// The value of body evaluated inside a new frame of those kinds and that tag, or
// the ExitValue of a jump of one of those kinds to the frame. The tag and the
// walk are collector roots while the frame is linked, so they need no protection
// of their own.
// The frame is a BlockFrame in this routine's own native frame: no caller local
// is live across its setjmp. May evaluate anything, and so collect and jump.
Node* eval_body_in_frame(uint16_t kinds, Node* tag, Node* body);

// Unwinds to target, running the cleanup forms of the UNWIND-PROTECT frames
// passed, innermost first; restores the target's saved state; never returns.
[[noreturn]] void jump_to_context(ContextRecord* target, uint16_t kind, Node* value);

// Searches; each jumps or signals. All never return.
[[noreturn]] void go_to_tag(Node* tag);
[[noreturn]] void return_from_block(Node* name, Node* value);
[[noreturn]] void throw_to_tag(Node* tag, Node* value);
[[noreturn]] void jump_to_kind(uint16_t kind, const char* message);
[[noreturn]] void jump_to_top_level();
[[noreturn]] void jump_to_break_level();
[[noreturn]] void jump_to_previous_level();
[[noreturn]] void jump_to_continue();
// Jumps to the innermost error trap (printing the report when its flag says
// so); returns only when no trap is active.
void signal_to_errset(const char* message, Node* culprit);

// Marks the tags and saved references of every active frame (collector roots).
void mark_context_roots(void (*mark)(Node*));

