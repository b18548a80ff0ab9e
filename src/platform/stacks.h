// stacks.h: the native stack that evaluation runs on. Every nested form costs a
// few native frames, so evaluation runs on a thread whose stack is reserved
// large (address space only: pages are committed as recursion touches them) and
// checks its depth before the stack could be overrun.
#pragma once
#include <cstddef>
#include <cstdint>

// The memory the process may really use, in bytes: the smallest of physical
// memory, the memory limit of its cgroup (its own and every enclosing one) and
// what its address-space limit (ulimit -v) leaves beyond the mappings it has at
// the first call. Measured once, at the first call.
size_t usable_memory();
// The memory the process may keep resident, in bytes: the smaller of physical
// memory and the memory limit of its cgroup (its own and every enclosing one),
// the address-space limit not counted. Measured once, at the first call.
size_t resident_memory_limit();
// The memory limit of the process's cgroup and of every one enclosing it, the
// smallest of them, or SIZE_MAX for none. root stands for / (the unit tests give
// a folder that holds a made-up proc/self and sys/fs/cgroup; the process "").
size_t cgroup_memory_limit(const char* root);

// The stacks and the heap are sized together from usable_memory(), so that
// all of them filled at once still fit: a runaway recursion meets the end of a
// stack ("evaluation stack overflow"), and a full heap its end ("insufficient
// node space"), before the limit that ends the process (a refused mapping, the
// OOM killer). Each share is in thousandths of usable_memory(); the rest is for
// the program itself, the vector and string blocks and the files, and for
// reading a Workspace back: the reader holds the whole image, about as many
// bytes again as the heap's nodes, while the running heap still stands, so a
// world that filled the heap restores under the same limit only when the rest
// is at least the heap's share and a tenth besides. The blocks have a budget
// (memory.h): what the stacks and the heap's range, all filled, leave of
// resident_memory_limit(), less PROGRAM_SHARE of it for the program itself;
// where the stacks and the heap are capped (a large memory) that is most of it.
// Each stack is also capped at the size a million-deep recursion needs. A
// simple recursion, (f (- n 1)) under an IF and a +, costs per level about 300
// bytes of native stack, 48 of form records (eval.h), 48 of cell stack and the
// heap's nodes. The shares were set when it cost 750 of native stack, 96 of
// EvalStack, 24 of backtrace record and 60 of cell stack, to give each stack a
// fifth more than such a recursion used of it when its whole peak was half of
// usable_memory(); they leave more room now.
constexpr size_t NATIVE_STACK_SHARE = 470;
constexpr size_t EVAL_STACK_SHARE = 60;    // the form records take two thirds as much again
constexpr size_t CELL_STACK_SHARE = 40;
constexpr size_t SEGMENT_SHARE = 160;      // the nodes of the heap
constexpr size_t PROGRAM_SHARE = 30;       // its code, data and buffers, files, the allocator's own
inline size_t share_of_memory(size_t share) { return usable_memory() / 1000 * share; }

// Runs body on a stack of its own, the largest of the sizes tried that can be
// reserved, or on the process's own stack when none can; returns body's result.
// Only one thread of control runs at a time: the caller waits for it. Signals
// are taken by the evaluation thread.
int run_on_evaluation_stack(int (*body)(int, char**), int argc, char** argv);

// Evaluation runs on the calling thread's own stack, of which size bytes below
// the caller's frame may be used (the reserve included). For harnesses that
// evaluate where they are (the fuzz targets); the process's own start uses
// run_on_evaluation_stack.
void use_native_stack_here(size_t size);

// The bytes of the native stack evaluation runs on, its reserve included; 0
// before run_on_evaluation_stack or use_native_stack_here has chosen it.
size_t native_stack_size();

// The lowest frame address evaluation may use before the reserve, which is kept
// for reporting the overflow. Set by run_on_evaluation_stack.
extern const char* NativeStackLimit;
extern const char* NativeStackLowest;   // the deepest frame address seen by the checks

// "evaluation stack overflow" (an abort to the current level) when the native
// stack is nearly used up. Cheap: one comparison. May jump. The stack pointer is
// read as it is: asking for the frame's address would make every caller keep a
// frame pointer, one callee-saved register fewer for its own values.
[[noreturn]] void native_stack_overflow();
inline const char* native_stack_pointer() {
#if defined(__x86_64__)
    const char* sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp;
#else
    return static_cast<const char*>(__builtin_frame_address(0));
#endif
}
inline void check_native_stack() {
    const char* here = native_stack_pointer();
    if (here < NativeStackLowest) {
        NativeStackLowest = here;
        if (here < NativeStackLimit) native_stack_overflow();
    }
}
// A jump has put the stack back: the reserve closes again. The cleanup forms a
// jump runs on its way run where it began, deep in the stack, so it closes the
// reserve only where it lands: with it closed, each cleanup form of a
// recursion that ran out of stack would run out again and start an unwind of
// its own inside the last.
void native_stack_restored();

// Gives back the memory of stack pages below the current frame that a deep
// recursion committed, once it has returned; true when there was some. Called at
// the top level.
bool release_unused_native_stack();
