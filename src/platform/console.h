// console.h: the console. Standard input edited line by line (on a terminal) or
// taken as it comes (from a pipe or a file), standard output buffered, the
// keyboard poll with the break keys, and the Transcript echo.
#pragma once
#include <cstdint>

constexpr int LINE_BUFFER_SIZE = 200;

// The console handles carried by FILE_STREAMs (regular files have larger handles).
constexpr int CONSOLE_INPUT = 1;
constexpr int CONSOLE_OUTPUT = 2;
constexpr int CONSOLE_ERROR = 3;
inline bool is_console_handle(int h) { return h >= CONSOLE_INPUT && h <= CONSOLE_ERROR; }

// The Transcript: an open file handle, or 0. It is written out whenever the
// console output is. One that can no longer be written is closed, and the
// console says so in one line (the text below); the session goes on.
extern int Transcript;
constexpr const char* TRANSCRIPT_WRITE_ERROR = "error: can't write transcript file: transcript closed";
// Closes the Transcript, if one is open, with that line when its last bytes
// could not be written.
void transcript_close();

// Terminal set-up: raw mode when standard input is a terminal, restored at exit
// and when a signal ends the process. SIGTERM and SIGHUP write out the console
// output and the files (the Transcript among them) before the process dies of
// them; SIGXFSZ is ignored, so that a file-size limit fails a write. Called
// once, before anything is written.
void platform_init();
void platform_restore_terminal();    // safe to call more than once, and from a signal handler
// While a command runs the terminal is the user's: paused, then resumed after it.
// Both do nothing when standard input is not a terminal.
void platform_pause_terminal();
void platform_resume_terminal();
bool console_is_terminal();          // input is edited at a terminal

// Neither polls nor echoes to the Transcript; neither allocates.
void console_init(const char* banner);
void console_error(const char* message);
// A notice of the system's own, such as start-up's or one a jump's release
// routine gives: the text and a newline.
void console_notice(const char* text);

int console_getc();                  // 0..255, or -1 at end of input; may jump (control keys)
void console_putc(int ch);           // polls the keyboard first; may jump
void console_flush();                // discard the rest of the input line
void console_abandon_line();         // console_flush, then a newline; may jump (the poll)
// Drops all pending input at a terminal: the keys the poll kept, the bytes read
// ahead and those waiting in the terminal. Piped input is never dropped. Never jumps.
void console_discard_input();
// The break keys; may jump. The status key prints the status line through
// *ERROR-OUTPUT*, which may allocate (string streams). Every other key the poll
// takes is kept, in order, for the line editor (and GET-KEY) to read first.
void console_poll();

// What the keys do, which this floor cannot do itself: a break loop (the break
// key; returns when the loop is continued), the jumps to a level (the abort
// key, and the line editor's Control-G and Control-P; none returns), the status
// line, and the drop of the console streams' pushed-back character when a line
// is discarded. Registered once at start-up by the floor that can reach them;
// until then a jump key ends the process as a jump that finds no level does.
struct KeyActions {
    void (*break_loop)();
    void (*to_top_level)();
    void (*to_previous_level)();
    void (*to_continue)();
    void (*status_line)();
    void (*drop_pushback)();
};
void set_key_actions(const KeyActions& actions);
void console_output_flush();         // write out buffered console output
// True once standard output could not be written (a full disk, a closed
// descriptor); the line that says so has gone to standard error.
bool console_output_lost();
// A break key (Control-B, Control-C or SIGINT) waiting for the next poll: the keys
// waiting at a terminal are taken as the poll takes them, but none is acted on.
// For work that cannot be broken into where it stands (a wait that may not jump:
// a close, a Workspace being read or written), which looks here at its own steps,
// gives up what it holds and then lets console_poll act. False while the keys are
// held or a poll is running (the poll would not act then). Never jumps.
bool break_key_waiting();

// Holding the break keys: while held, the poll takes no key and leaves SIGINT
// standing, so a break key waits and acts at the first poll after the holds are
// released. Held where there is no world to break into: while start-up makes the
// first one, and from the release of the running heap by a restore until the top
// level has its frame again. Holds nest.
void hold_break_keys();
void release_break_keys();
// Ends every hold; for fatal_error, which may hand over to a test harness.
void end_break_key_holds();

// -- Break-key steps -------------------------------------------------------------
// The places where long work that breaks off only at its own steps (SAVE and
// RESTORE) takes a step: a break key that comes in between is seen at the next.
// A unit-test hook, as the memory manager's failure injection: at the n-th step
// after the call (1: the next), key (KEY_CONTROL_B, or KEY_CONTROL_C as a SIGINT
// does) is delivered as if it came at that moment; 0 ends the delivery.
void break_key_step();
void deliver_break_key_at_step(int key, int64_t n);

// The keys that the line editor and the poll act on, as the terminal sends them.
constexpr int KEY_CONTROL_B = 2;     // at the poll: a break loop
constexpr int KEY_CONTROL_C = 3;     // back to the top level; SIGINT acts as this key
constexpr int KEY_CONTROL_D = 4;     // the end of input, on an empty line
constexpr int KEY_CONTROL_G = 7;     // back to the previous break level
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_LINE_FEED = 10;    // ends the line too, unless it follows a Return at once
constexpr int KEY_RETURN = 13;       // ends the line
constexpr int KEY_CONTROL_P = 16;    // continue from the break loop
constexpr int KEY_CONTROL_T = 20;    // at the poll: the status line
constexpr int KEY_CONTROL_Z = 26;    // the end of input; GET-KEY's answer at the end
constexpr int KEY_ESCAPE = 27;       // alone, or the start of a sequence
constexpr int KEY_DELETE = 127;

// The poll ration, and in the same word the evaluator's duties. Every
// evaluation, every loop pass that may evaluate nothing and every step of a walk
// that may run long takes one step, one decrement and one test; each hundredth
// step polls the keyboard, so the break keys reach any computation. A poll costs
// a read of the coarse clock (no system call) until the keyboard is due to be
// looked at again. May jump or open a break loop, as console_poll does.
//
// EvalDuties holds a bit for each duty the evaluator has at every evaluation or
// call: *EVALHOOK* or *TRACELIST* has a global value other than NIL. While any bit
// is set, PollCountdown is held DUTY_BIAS below the ration, so that every step
// takes the slow path, where the evaluator sees the duty and the ration is still
// counted, one per step. set_eval_duties keeps the two together; every write of
// those symbols' global values calls it (set_symbol_value, node.h).
extern int32_t PollCountdown;
extern uint32_t EvalDuties;
constexpr uint32_t DUTY_EVAL_HOOK = 1;   // *EVALHOOK* is not NIL
constexpr uint32_t DUTY_TRACE = 2;       // *TRACELIST* is not NIL
constexpr int32_t DUTY_BIAS = 1 << 30;
constexpr int32_t POLL_RATION = 100;
// The ration left: the steps until the next poll.
inline int32_t poll_ration() { return PollCountdown + (EvalDuties ? DUTY_BIAS : 0); }
// Sets the duty bits, keeping the ration.
inline void set_eval_duties(uint32_t duties) {
    int32_t ration = poll_ration();
    EvalDuties = duties;
    PollCountdown = ration - (duties ? DUTY_BIAS : 0);
}
// The next step polls.
inline void poll_at_next_step() { PollCountdown = EvalDuties ? -DUTY_BIAS : 0; }
// The slow path of a step: polls when the ration is spent. A ration above the
// full one (the word set by hand without the bias) counts as spent.
void poll_due();
inline void poll_step() {
    if (--PollCountdown <= 0) [[unlikely]]
        poll_due();
}

// The keys the poll keeps while a computation runs. When they fill it, the poll
// takes no more until the line editor has read some: the rest waits, in order,
// in the bytes read ahead and in the terminal, and nothing is lost; a break key
// behind them is seen once there is room again.
constexpr int TYPE_AHEAD_SIZE = 65536;

// Raw services, replaceable for tests of the line editor. A key is a byte 0..255
// or one of the negative codes below.
constexpr int KEY_END = -1;          // end of input
constexpr int KEY_NONE = -2;         // read_key_within, poll_key: nothing (came in time)
constexpr int KEY_INTERRUPTED = -3;  // a wait broken by SIGINT (InterruptRequested is set)
struct ConsoleKeys {
    int (*read_key)();               // waits; KEY_END or KEY_INTERRUPTED possible
    int (*read_key_within)(int milliseconds);   // as read_key, or KEY_NONE
    int (*poll_key)();               // a waiting key or KEY_NONE; never blocks
    void (*write_char)(int ch);      // one byte to the screen, as it is
    void (*drop_waiting)();          // drops the keys that have arrived and are not read yet
    bool line_editing;               // a person types: edit and echo; else bytes as they come
};
extern ConsoleKeys RawConsole;
// The process's standard input and output; edits lines when standard input is
// a terminal. Discards input read ahead and not yet handed out.
void use_native_console();

// How long after an ESC the line editor waits for the rest of an escape
// sequence before taking the ESC as a key of its own.
constexpr int ESCAPE_WAIT_MS = 50;

// GET-KEY: one byte, no echo, bypassing the line buffer; KEY_CONTROL_Z at end of input.
// Flushes output first. A SIGINT during the wait acts as the abort key (jumps).
int get_key_raw();

// Input line history of the line editor (Up and Down).
void history_clear();

// The SIGINT flag: the abort key when input is not a terminal.
extern volatile int InterruptRequested;
