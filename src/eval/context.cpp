// context.cpp: the ContextFrame chain, its searches and the one jump operation.
#include "eval/context.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

#include "errors/errors.h"
#include "eval/closures.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "platform/stacks.h"
#include "streams/streams.h"
#include "symbols/symbols.h"

ContextRecord* CurrentContext = nullptr;
Node* ExitValue = NIL;

void begin_release_context(ContextFrame* frame, void (*release)(void*), void* data) {
    begin_context(frame, CTX_RELEASE, NIL);
    frame->release = release;
    frame->release_data = data;
}

// Kept out of line so that its callers never share a native frame with a setjmp.
// It walks the body itself, as eval_body does, instead of calling eval_body: a
// BLOCK, a CATCH or a named method's body then takes one native frame fewer.
// The walk's position is the frame's (a form may cut the list).
[[gnu::noinline]] Node* eval_body_in_frame(uint16_t kinds, Node* tag, Node* body) {
    BlockFrame frame;
    begin_context(&frame, kinds | CTX_BLOCK_FRAME, tag);
    frame.walk = ref_of(body);
    Node* value = NIL;
    if (__builtin_setjmp(frame.resume) == 0)
        for (Node* rest; consp(rest = deref(frame.walk)); frame.walk = ref_of(cdr(rest)))
            value = eval_form(car(rest));
    else
        value = ExitValue;   // a jump of one of the frame's kinds landed here
    end_context(&frame);
    return value;
}

// The sanitizer's view of the native stack below the landing frame is cleared
// first, as its own _longjmp does: the frames the jump leaves never return.
[[noreturn, gnu::noinline]] static void land_in_block_frame(BlockFrame* frame) {
#ifdef __SANITIZE_ADDRESS__
    __asan_handle_no_return();
#endif
    __builtin_longjmp(frame->resume, 1);
}

// The native stack's and the records' reserves are the jump's to close, where
// it lands.
static void restore_frame_state(ContextRecord* frame) {
    EvalStackTop = frame->saved_eval_stack_top;
    eval_stack_restored();
    current_args = deref(frame->saved_args);
    VarEnv = live_var_env(deref(frame->saved_var_env));   // its cells may have moved since
    FunEnv = deref(frame->saved_fun_env);
    unbind_dynamic(deref(frame->saved_dyn_bindings));
    CallDepth = frame->saved_call_depth;
    CellTop = deref(frame->saved_cell_top);
}

// A cleanup form that itself jumps starts its own unwind at its protect frame:
// that frame is unlinked before its forms run, so no cleanup list runs twice.
void jump_to_context(ContextRecord* target, uint16_t kind, Node* value) {
    while (CurrentContext && CurrentContext != target) {
        ContextRecord* frame = CurrentContext;
        CurrentContext = frame->previous;
        if (frame->kinds & CTX_RELEASE) {
            auto* holder = static_cast<ContextFrame*>(frame);
            holder->release(holder->release_data);
        }
        if (frame->kinds & CTX_UNWIND) {
            restore_frame_state(frame);
            Node* forms = deref(frame->tag);
            ProtectScope keep(&value, &forms);
            // The protect frame is gone from the chain; a jump from a cleanup form
            // starts from the frames outside it.
            for (; consp(forms); forms = cdr(forms)) eval_form(car(forms));
        }
    }
    restore_frame_state(target);
    native_stack_restored();
    backtrace_reserve_closed();
    ExitValue = value;
    if (target->kinds & CTX_BLOCK_FRAME) land_in_block_frame(static_cast<BlockFrame*>(target));
    _longjmp(static_cast<ContextFrame*>(target)->resume, kind);
}

void go_to_tag(Node* tag) {
    for (ContextRecord* f = CurrentContext; f; f = f->previous) {
        if (!(f->kinds & CTX_GO)) continue;
        for (Node* cell : quiet_walk(deref(f->tag)))   // a circular statement list ends too
            if (car(cell) == tag) jump_to_context(f, CTX_GO, cell);
    }
    signal_error_at_form("no target for GO");
}

void return_from_block(Node* name, Node* value) {
    for (ContextRecord* f = CurrentContext; f; f = f->previous)
        if ((f->kinds & CTX_RETURN) && f->tag == ref_of(name)) jump_to_context(f, CTX_RETURN, value);
    signal_error_at_form("no target for RETURN");
}

void throw_to_tag(Node* tag, Node* value) {
    for (ContextRecord* f = CurrentContext; f; f = f->previous)
        if ((f->kinds & CTX_THROW) && f->tag == ref_of(tag)) jump_to_context(f, CTX_THROW, value);
    signal_error_at_form("no target for THROW");
}

void signal_to_errset(const char* message, Node* culprit) {
    for (ContextRecord* f = CurrentContext; f; f = f->previous) {
        if (!(f->kinds & CTX_ERROR)) continue;
        if (deref(f->tag) != NIL && message) print_error_report("error", nullptr, message, culprit);
        jump_to_context(f, CTX_ERROR, NIL);
    }
}

void jump_to_kind(uint16_t kind, const char* message) {
    for (ContextRecord* f = CurrentContext; f; f = f->previous)
        if (f->kinds & kind) jump_to_context(f, kind, NIL);
    abort_with_error(message);
}

void jump_to_top_level() {
    stdout_putstr("[ back to top level ]\n");
    jump_to_kind(CTX_TOP_LEVEL, "no top level");
}

void jump_to_break_level() { jump_to_kind(CTX_BREAK_LEVEL, "no previous break level"); }

void jump_to_previous_level() {
    stdout_putstr("[ back to previous break level ]\n");
    jump_to_kind(CTX_CLEANUP, "not in a break loop");
}

void jump_to_continue() { jump_to_kind(CTX_CONTINUE, "not in a break loop"); }

void mark_context_roots(void (*mark)(Node*)) {
    for (ContextRecord* f = CurrentContext; f; f = f->previous) {
        mark(deref(f->tag));
        mark(deref(f->saved_args));
        mark(deref(f->saved_var_env));
        mark(deref(f->saved_fun_env));
        mark(deref(f->saved_dyn_bindings));
        mark(deref(f->walk));
    }
    mark(ExitValue);
}
