// console.cpp: the console. Owns the terminal mode, the output buffer, the
// input read ahead from standard input, the keys the poll keeps, the line being
// edited or handed out, the line history and the keyboard poll with its break keys.
//
// Standard input is either a terminal, put in raw mode and edited line by line
// with echo, or a pipe or file, whose bytes are taken as typed and cut into
// lines at LF. Both console output handles write to standard output through one
// buffer, flushed before every wait for input and at exit.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors/errors.h"
#include "memory/memory.h"
#include "platform/files.h"

int Transcript = 0;
volatile int InterruptRequested = 0;
int32_t PollCountdown = 0;
uint32_t EvalDuties = 0;

// -- Terminal mode -------------------------------------------------------------

static struct termios SavedTermios;
static volatile sig_atomic_t RawApplied = 0;   // the terminal is in raw mode now
static volatile sig_atomic_t RawWanted = 0;    // raw mode belongs on the terminal
static bool InputIsTerminal = false;
static bool OutputIsTerminal = false;

// No echo, no canonical lines, no signal or flow-control keys, no CR/LF
// translation either way: every key reaches the line editor as its code, and
// console output writes CR LF itself.
static void apply_raw_mode() {
    struct termios raw = SavedTermios;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK | INPCK);
    raw.c_oflag &= ~OPOST;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0) RawApplied = 1;
}

// Async-signal-safe: tcsetattr and flag stores only.
void platform_restore_terminal() {
    if (!RawApplied) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTermios);
    RawApplied = 0;
}

static bool TermiosSaved = false;

void platform_pause_terminal() {
    RawWanted = 0;
    platform_restore_terminal();
}

void platform_resume_terminal() {
    if (!TermiosSaved) return;
    RawWanted = 1;
    if (!RawApplied) apply_raw_mode();
}

bool console_is_terminal() { return InputIsTerminal; }

static void on_interrupt(int) { InterruptRequested = 1; }

// A signal that ends the process: give the terminal back, then die of it.
static void on_fatal_signal(int sig) {
    platform_restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

static void write_out_console_at_signal();

// A request to end (SIGTERM, SIGHUP): what the console and the files hold
// buffered is written out first, the Transcript with it, and the files are
// closed; then the terminal is given back and the process dies of the signal.
// Only async-signal-safe calls.
static void on_terminating_signal(int sig) {
    write_out_console_at_signal();
    file_write_out_at_signal();
    platform_restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

static void on_stop_signal(int) {
    platform_restore_terminal();
    raise(SIGSTOP);
}

// Back from a stop: the shell may have reset the terminal meanwhile.
static void on_continue_signal(int) {
    if (RawWanted && !RawApplied) apply_raw_mode();
}

static void install_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

static void at_process_exit() {
    console_output_flush();
    platform_restore_terminal();
}

// A signal that the shell told us to ignore (SIGINT in a background job, SIGHUP
// under nohup) stays ignored.
static bool ignored_at_start(int sig) {
    struct sigaction current;
    return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// A standard descriptor closed when the process started would be the next file
// opened, and console output would go into it. Each is held by /dev/null: standard
// output read-only, so that every write to it fails as writing to a closed one does.
static void hold_closed_standard_descriptors() {
    static const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int held = open("/dev/null", modes[fd]);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

void platform_init() {
    hold_closed_standard_descriptors();
    use_native_console();
    if (!ignored_at_start(SIGINT)) install_handler(SIGINT, on_interrupt, SA_RESTART);
    static const int terminating_signals[] = {SIGTERM, SIGHUP};
    for (int sig : terminating_signals)
        if (!ignored_at_start(sig)) install_handler(sig, on_terminating_signal, SA_RESETHAND | SA_NODEFER);
    // A file grown past the size limit (ulimit -f) is a write that fails, not
    // the end of the process. SYSTEM gives its commands the default back.
    signal(SIGXFSZ, SIG_IGN);
    std::atexit(at_process_exit);
    if (!InputIsTerminal) return;
    if (tcgetattr(STDIN_FILENO, &SavedTermios) != 0) {
        InputIsTerminal = false;
        RawConsole.line_editing = false;
        return;
    }
    TermiosSaved = true;
    RawWanted = 1;
    apply_raw_mode();
    static const int fatal_signals[] = {SIGQUIT, SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,  SIGILL,
                                        SIGPIPE, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};
    for (int sig : fatal_signals) install_handler(sig, on_fatal_signal, SA_RESETHAND | SA_NODEFER);
    install_handler(SIGTSTP, on_stop_signal, SA_RESTART);
    install_handler(SIGCONT, on_continue_signal, SA_RESTART);
}

// -- Output --------------------------------------------------------------------

static char OutBuffer[8192];
static volatile int OutLength = 0;
static volatile int OutDone = 0;   // the bytes of OutBuffer already written

static void transcript_failed();

static bool OutputLost = false;

// Standard output could not be written: said once on standard error, in the
// words of the failure, and nothing more is written there (the output stops
// where it was cut, with no later piece after a gap). The session goes on, and
// ends with the status of a failure.
static void output_failed(int error) {
    if (OutputLost) return;
    OutputLost = true;
    static const char prefix[] = "klyve: cannot write standard output: ";
    const char* reason = std::strerror(error);
    char line[256];
    size_t n = 0;
    for (const char* p = prefix; *p && n < sizeof line - 1; p++) line[n++] = *p;
    for (const char* p = reason; *p && n < sizeof line - 1; p++) line[n++] = *p;
    line[n++] = '\n';
    for (size_t done = 0; done < n;) {
        ssize_t w = write(STDERR_FILENO, line + done, n - done);
        if (w > 0)
            done += static_cast<size_t>(w);
        else if (!(w < 0 && errno == EINTR))
            break;
    }
}

bool console_output_lost() { return OutputLost; }

// The Transcript goes out with the console output, so that it is on the disk
// whenever the console waits.
void console_output_flush() {
    while (OutDone < OutLength && !OutputLost) {
        ssize_t n = write(STDOUT_FILENO, OutBuffer + OutDone, OutLength - OutDone);
        if (n > 0) {
            OutDone = OutDone + static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            // A write that takes nothing and reports nothing is a full device too.
            output_failed(n < 0 ? errno : ENOSPC);
        }
    }
    OutLength = 0;
    OutDone = 0;
    // A Transcript on a pipe with no room waits, and its wait looks at the keys,
    // which flushes the console again: that flush leaves the Transcript alone.
    static bool flushing_transcript = false;
    if (!Transcript || flushing_transcript) return;
    flushing_transcript = true;
    bool written = file_flush(Transcript);
    flushing_transcript = false;
    if (!written) transcript_failed();
}

static void write_out_console_at_signal() {
    if (OutputLost) return;
    int done = OutDone;
    int length = OutLength;
    while (done < length && length <= static_cast<int>(sizeof OutBuffer)) {
        ssize_t n = write(STDOUT_FILENO, OutBuffer + done, length - done);
        if (n > 0)
            done += static_cast<int>(n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
}

static void out_byte(int ch) {
    if (OutLength == static_cast<int>(sizeof OutBuffer)) console_output_flush();
    OutBuffer[OutLength] = static_cast<char>(ch);
    OutLength = OutLength + 1;
}

// Text for the process's standard output itself (banner, fatal messages).
static void out_text(const char* text) {
    for (; *text; text++) {
        if (*text == '\n' && OutputIsTerminal) out_byte('\r');
        out_byte(static_cast<unsigned char>(*text));
    }
}

// -- Input read ahead from standard input ----------------------------------------

static unsigned char InBuffer[65536];
static int InPos = 0;
static int InEnd = 0;
static bool InEnded = false;

enum FillResult { FILL_DATA, FILL_TIMEOUT, FILL_END, FILL_INTERRUPTED };

// Waits up to timeout_ms (negative: without limit) for input and reads a chunk.
// SIGINT is blocked except inside ppoll, so a signal that arrives just before
// the wait still ends it: the wait never sleeps through a pending interrupt.
static FillResult fill_input(int timeout_ms) {
    if (InEnded) return FILL_END;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    for (;;) {
        sigprocmask(SIG_BLOCK, &block, &old);
        if (InterruptRequested) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            return FILL_INTERRUPTED;
        }
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        struct timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        int ready = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &old);
        int wait_error = errno;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (ready == 0) return FILL_TIMEOUT;
        if (ready < 0) {
            if (wait_error == EINTR) continue;   // an interrupt is seen at the top
            InEnded = true;
            return FILL_END;
        }
        ssize_t n = read(STDIN_FILENO, InBuffer, sizeof InBuffer);
        if (n > 0) {
            InPos = 0;
            InEnd = static_cast<int>(n);
            return FILL_DATA;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        InEnded = true;
        return FILL_END;
    }
}

static int wait_for_byte(int timeout_ms) {
    if (InPos < InEnd) return InBuffer[InPos++];
    console_output_flush();
    switch (fill_input(timeout_ms)) {
    case FILL_DATA: return InBuffer[InPos++];
    case FILL_TIMEOUT: return KEY_NONE;
    case FILL_INTERRUPTED: return KEY_INTERRUPTED;
    case FILL_END: break;
    }
    return KEY_END;
}

static int native_read_key() { return wait_for_byte(-1); }
static int native_read_key_within(int milliseconds) { return wait_for_byte(milliseconds); }

// The real poll is rationed by time: a clock read per call (no system call),
// a poll of standard input at most once per interval. Output waiting in the
// buffer goes out at the same pace, so a long computation shows its progress.
// Bytes already read ahead from a terminal are handed out without waiting for
// the interval. Piped input is never consumed by the poll: it is the program's input.
constexpr long POLL_INTERVAL_NS = 10 * 1000000L;
static struct timespec LastPoll = {0, 0};

static int native_poll_key() {
    if (InputIsTerminal && InPos < InEnd) return InBuffer[InPos++];
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    long elapsed = (now.tv_sec - LastPoll.tv_sec) * 1000000000L + (now.tv_nsec - LastPoll.tv_nsec);
    if (elapsed >= 0 && elapsed < POLL_INTERVAL_NS) return KEY_NONE;
    LastPoll = now;
    console_output_flush();
    if (!InputIsTerminal || InEnded) return KEY_NONE;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return KEY_NONE;
    ssize_t n = read(STDIN_FILENO, InBuffer, sizeof InBuffer);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) InEnded = true;
        return KEY_NONE;
    }
    InPos = 0;
    InEnd = static_cast<int>(n);
    return InBuffer[InPos++];
}

// At a terminal: the bytes read ahead and those the terminal holds unread.
static void native_drop_waiting() {
    if (!InputIsTerminal) return;
    InPos = InEnd = 0;
    tcflush(STDIN_FILENO, TCIFLUSH);
}

static void native_write_char(int ch) { out_byte(ch); }

ConsoleKeys RawConsole = {native_read_key, native_read_key_within, native_poll_key,
                          native_write_char, native_drop_waiting, false};

// -- Keys kept by the poll -------------------------------------------------------
// A ring of the keys the poll took while a computation ran; the line editor
// reads them before any new key, as if they were typed at that moment.

static unsigned char TypeAhead[TYPE_AHEAD_SIZE];
static int TypeAheadFirst = 0;
static int TypeAheadCount = 0;
// A break key that break_key_waiting took and the poll has not acted on yet.
static int WaitingKey = KEY_NONE;

static void keep_key(int key) {
    TypeAhead[(TypeAheadFirst + TypeAheadCount) % TYPE_AHEAD_SIZE] = static_cast<unsigned char>(key);
    TypeAheadCount++;
}

static int take_kept_key() {
    int key = TypeAhead[TypeAheadFirst];
    TypeAheadFirst = (TypeAheadFirst + 1) % TYPE_AHEAD_SIZE;
    TypeAheadCount--;
    return key;
}

// -- Line state ------------------------------------------------------------------

static unsigned char LineBuffer[LINE_BUFFER_SIZE];
static uint16_t LineColumns[LINE_BUFFER_SIZE];   // where each character's echo began
static int16_t LineIndex = 0;
static int16_t LineCount = 0;
static uint16_t OutputColumn = 0;

// A byte read ahead and not yet taken: the one after a CR on piped input, or
// the one that broke an escape sequence. KEY_NONE when there is none.
static int PendingByte = KEY_NONE;
// At a terminal: set when a Return ended a line. An LF that is the very next
// byte is the other half of a CR LF pair (a terminal or a program that sends
// both), whenever it arrives, and is dropped; any other byte clears it.
static bool AfterReturn = false;
// Piped input: the piece handed out last ended without LF, so the rest of its
// line is still unread; discarding the line must then skip up to that LF.
static bool LineContinues = false;
static bool SkipRest = false;

// Running while the poll handles a key: a poll from the output it writes then
// does nothing. A jump out of the handling clears it (see RunningGuard).
static RunningGuard::Mark PollRunning;

// Before the actions are registered there is no level to go to: a jump key ends
// the process as a jump that finds no top level does.
static void no_action() {}
static void no_level() { fatal_error("no top level"); }
static KeyActions Actions = {no_action, no_level, no_level, no_level, no_action, no_action};

void set_key_actions(const KeyActions& actions) { Actions = actions; }

[[noreturn]] static void jump_by(void (*action)()) {
    action();
    fatal_error("no top level");   // a jump action returns only when it is missing
}

void use_native_console() {
    RawConsole = {native_read_key, native_read_key_within, native_poll_key, native_write_char,
                  native_drop_waiting, false};
    struct termios probe;
    InputIsTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &probe) == 0;
    OutputIsTerminal = isatty(STDOUT_FILENO);
    RawConsole.line_editing = InputIsTerminal;
    InPos = InEnd = 0;
    InEnded = false;
    PendingByte = KEY_NONE;
    AfterReturn = false;
    TypeAheadFirst = TypeAheadCount = 0;
    WaitingKey = KEY_NONE;
    LineContinues = SkipRest = false;
}

static void discard_line() {
    LineIndex = 0;
    LineCount = 0;
    OutputColumn = 0;
    if (LineContinues) {
        SkipRest = true;
        LineContinues = false;
    }
}

void console_init(const char* banner) {
    out_text(banner);
    out_text("\n");
    LineIndex = 0;
    LineCount = 0;
    OutputColumn = 0;
}

void console_error(const char* message) {
    out_text("error: ");
    out_text(message);
    out_text("\n");
}

void console_notice(const char* text) {
    out_text(text);
    out_text("\n");
    OutputColumn = 0;
}

// The Transcript could not be written: it is closed, and the console says so in
// a line of its own.
static void transcript_failed() {
    int handle = Transcript;
    Transcript = 0;
    file_close(handle);
    if (OutputColumn != 0) out_text("\n");
    console_notice(TRANSCRIPT_WRITE_ERROR);
}

void transcript_close() {
    if (!Transcript) return;
    int handle = Transcript;
    Transcript = 0;   // nothing more is echoed into a closing file
    if (!file_close(handle)) {
        if (OutputColumn != 0) out_text("\n");
        console_notice(TRANSCRIPT_WRITE_ERROR);
    }
}

// A character that the reader pushed back into a console stream is part of the
// line discarded. A break loop that a poll opened reads and evaluates at its own
// level: the flush it makes after its report lets the keyboard be polled again.
void console_flush() {
    discard_line();
    Actions.drop_pushback();
    PollRunning.clear();
}

void console_abandon_line() {
    console_flush();
    console_putc('\n');
}

void console_discard_input() {
    TypeAheadFirst = TypeAheadCount = 0;
    WaitingKey = KEY_NONE;
    if (!RawConsole.line_editing) return;
    PendingByte = KEY_NONE;
    RawConsole.drop_waiting();
}

void console_putc(int ch) {
    console_poll();
    if (ch == '\n') {
        if (OutputIsTerminal) RawConsole.write_char('\r');
        RawConsole.write_char('\n');
        OutputColumn = 0;
    } else {
        RawConsole.write_char(ch & 0xFF);
        OutputColumn++;
    }
    if (Transcript && !file_putc(ch & 0xFF, Transcript)) transcript_failed();
}

// -- Keyboard poll -----------------------------------------------------------------

// Takes the keys waiting, in order, while there is room to keep them: the first
// break key ends the taking and is returned; every other key is kept.
static int take_waiting_keys() {
    while (TypeAheadCount < TYPE_AHEAD_SIZE) {
        int key = RawConsole.poll_key();
        if (key == KEY_NONE) break;
        if (key == KEY_CONTROL_B || key == KEY_CONTROL_C || key == KEY_CONTROL_T) return key;
        keep_key(key);
    }
    return KEY_NONE;
}

static int BreakKeyHolds = 0;

void hold_break_keys() { BreakKeyHolds++; }
void release_break_keys() {
    if (BreakKeyHolds > 0) BreakKeyHolds--;
}
void end_break_key_holds() { BreakKeyHolds = 0; }

// A waiting Control-T is passed over for a key behind it: the status line is
// not worth a break key missed until the next poll.
bool break_key_waiting() {
    if (PollRunning.running() || BreakKeyHolds > 0) return false;
    if (InterruptRequested) return true;
    if (WaitingKey == KEY_NONE || WaitingKey == KEY_CONTROL_T) {
        int key = take_waiting_keys();
        if (key != KEY_NONE) WaitingKey = key;
    }
    return WaitingKey == KEY_CONTROL_B || WaitingKey == KEY_CONTROL_C;
}

void poll_due() {
    int32_t ration = poll_ration();
    if (ration > 0 && ration <= POLL_RATION) return;
    PollCountdown = POLL_RATION - (EvalDuties ? DUTY_BIAS : 0);
    console_poll();
}

void console_poll() {
    if (PollRunning.running() || BreakKeyHolds > 0) return;
    int key;
    if (InterruptRequested) {
        InterruptRequested = 0;
        key = KEY_CONTROL_C;   // SIGINT is the abort key
    } else if (WaitingKey != KEY_NONE) {
        key = WaitingKey;
        WaitingKey = KEY_NONE;
    } else {
        key = take_waiting_keys();
        if (key == KEY_NONE) return;
    }
    // With no room for the mark a stack overflow is under way; the key is lost.
    if (EvalStackTop - 1 < EvalStackLimit) return;
    RunningGuard running(&PollRunning);
    // Control-B and Control-C abandon the line as console_abandon_line does, but
    // leave the mark standing. The break loop drops all pending input once it has
    // reported; an abort keeps the keys taken before it for the line editor and
    // drops those that came after it.
    switch (key) {
    case KEY_CONTROL_B:
        discard_line();
        console_putc('\n');
        Actions.break_loop();
        break;
    case KEY_CONTROL_C:
        discard_line();
        if (RawConsole.line_editing) RawConsole.drop_waiting();
        console_putc('\n');
        jump_by(Actions.to_top_level);
    case KEY_CONTROL_T:
        Actions.status_line();
        break;
    }
}

// -- Break-key steps ---------------------------------------------------------------

static int DeliveredKey = KEY_NONE;
static int64_t DeliveryStep = 0;   // 0: no delivery
static int64_t StepsTaken = 0;

void deliver_break_key_at_step(int key, int64_t n) {
    DeliveredKey = key;
    DeliveryStep = n;
    StepsTaken = 0;
}

void break_key_step() {
    if (++StepsTaken != DeliveryStep) return;
    if (DeliveredKey == KEY_CONTROL_C)
        InterruptRequested = 1;
    else
        WaitingKey = DeliveredKey;
}

// -- Console input -----------------------------------------------------------------

// A SIGINT that broke a wait for input acts as the abort key.
[[noreturn]] static void abort_wait() {
    InterruptRequested = 0;
    console_abandon_line();
    jump_by(Actions.to_top_level);
}

// The next byte of input: the one read ahead first, then the keys the poll kept.
static int next_byte() {
    if (PendingByte != KEY_NONE) {
        int c = PendingByte;
        PendingByte = KEY_NONE;
        return c;
    }
    if (TypeAheadCount > 0) return take_kept_key();
    int key = RawConsole.read_key();
    if (key == KEY_INTERRUPTED) abort_wait();
    return key;
}

static int end_of_input() {
    console_abandon_line();
    return -1;
}

static int hand_out() {
    for (int i = 0; i < LineCount && Transcript; i++)
        if (!file_putc(LineBuffer[i], Transcript)) transcript_failed();
    LineIndex = 0;
    LineCount--;
    return LineBuffer[LineIndex++];
}

// Piped input: every byte as typed; a line ends at LF (a CR just before it is
// dropped), a line too long for the buffer goes out in full pieces, and a last
// line without LF gets one.
static int take_piped_line() {
    for (;;) {
        int c = next_byte();
        if (c == KEY_NONE) continue;
        if (c == KEY_END) {
            SkipRest = false;
            if (LineCount == 0) return end_of_input();
            c = '\n';
        } else if (SkipRest) {
            if (c == '\n') SkipRest = false;
            continue;
        } else if (c == '\r') {
            int after = next_byte();
            if (after == '\n')
                c = '\n';
            else
                PendingByte = after;
        }
        LineBuffer[LineCount++] = static_cast<unsigned char>(c);
        bool ended = c == '\n';
        if (ended || LineCount == LINE_BUFFER_SIZE) {
            LineContinues = !ended;
            return hand_out();
        }
    }
}

// -- History -------------------------------------------------------------------------

constexpr int HISTORY_LINES = 100;
static unsigned char HistoryText[HISTORY_LINES][LINE_BUFFER_SIZE];
static uint8_t HistoryLength[HISTORY_LINES];
static int HistoryFirst = 0;    // slot of the oldest line
static int HistoryCount = 0;
static int HistoryCursor = 0;   // the line shown; HistoryCount: the line being typed

static int history_slot(int i) { return (HistoryFirst + i) % HISTORY_LINES; }

void history_clear() {
    HistoryFirst = 0;
    HistoryCount = 0;
    HistoryCursor = 0;
}

// Empty lines and a repeat of the newest line are not kept.
static void remember_line(int length) {
    if (length == 0) return;
    if (HistoryCount > 0) {
        int newest = history_slot(HistoryCount - 1);
        if (HistoryLength[newest] == length && std::memcmp(HistoryText[newest], LineBuffer, length) == 0)
            return;
    }
    int slot;
    if (HistoryCount < HISTORY_LINES) {
        slot = history_slot(HistoryCount);
        HistoryCount++;
    } else {
        slot = HistoryFirst;
        HistoryFirst = (HistoryFirst + 1) % HISTORY_LINES;
    }
    std::memcpy(HistoryText[slot], LineBuffer, length);
    HistoryLength[slot] = static_cast<uint8_t>(length);
}

// -- Line editor ---------------------------------------------------------------------

static void erase_last() {
    if (LineCount == 0) return;
    LineCount--;
    while (OutputColumn > LineColumns[LineCount]) {
        RawConsole.write_char('\b');
        RawConsole.write_char(' ');
        RawConsole.write_char('\b');
        OutputColumn--;
    }
}

// A tab or printable key. The last byte of the buffer is kept for the line feed;
// a full line refuses further keys with the bell.
static void insert_key(int key) {
    if (LineCount >= LINE_BUFFER_SIZE - 1) {
        RawConsole.write_char('\a');   // the bell
        return;
    }
    LineBuffer[LineCount] = static_cast<unsigned char>(key);
    LineColumns[LineCount] = OutputColumn;
    if (key == '\t') {
        do {
            RawConsole.write_char(' ');
            OutputColumn++;
        } while (OutputColumn % 8 != 0);
    } else {
        RawConsole.write_char(key);
        OutputColumn++;
    }
    LineCount++;
}

// Shows history line `index` (HistoryCount: an empty line) in place of the line typed.
static void recall_line(int index) {
    while (LineCount > 0) erase_last();
    if (index >= HistoryCount) return;
    int slot = history_slot(index);
    for (int i = 0; i < HistoryLength[slot]; i++) insert_key(HistoryText[slot][i]);
}

static int finish_typed_line() {
    LineBuffer[LineCount] = '\n';
    LineColumns[LineCount] = OutputColumn;
    LineCount++;
    RawConsole.write_char('\r');
    RawConsole.write_char('\n');
    OutputColumn = 0;
    remember_line(LineCount - 1);
    return hand_out();
}

enum EscapeKind { ESCAPE_ALONE, ESCAPE_UP, ESCAPE_DOWN, ESCAPE_OTHER };

// The rest of an escape sequence typed during a computation was kept with it.
static int sequence_byte() {
    if (TypeAheadCount > 0) return take_kept_key();
    int key = RawConsole.read_key_within(ESCAPE_WAIT_MS);
    if (key == KEY_INTERRUPTED) abort_wait();
    return key;
}

// After an ESC: the rest of a sequence (ESC [ parameters final, ESC O final,
// ESC and one more key), read as one key. A byte that cannot belong to the
// sequence ends it and is kept as the next key.
static EscapeKind read_escape() {
    int b = sequence_byte();
    if (b < 0) return ESCAPE_ALONE;
    while (b == KEY_ESCAPE) {
        b = sequence_byte();
        if (b < 0) return ESCAPE_OTHER;
    }
    if (b == '[') {
        bool plain = true;
        for (;;) {
            int c = sequence_byte();
            if (c < 0) return ESCAPE_OTHER;
            if (c >= 0x40 && c <= 0x7E) {
                if (plain && c == 'A') return ESCAPE_UP;
                if (plain && c == 'B') return ESCAPE_DOWN;
                return ESCAPE_OTHER;
            }
            if (c < 0x20 || c > 0x3F) {
                PendingByte = c;
                return ESCAPE_OTHER;
            }
            plain = false;
        }
    }
    if (b == 'O') {
        int c = sequence_byte();
        if (c == 'A') return ESCAPE_UP;
        if (c == 'B') return ESCAPE_DOWN;
        if (c >= 0 && (c < 0x40 || c > 0x7E)) PendingByte = c;
        return ESCAPE_OTHER;
    }
    return ESCAPE_OTHER;
}

static int edit_line() {
    HistoryCursor = HistoryCount;
    for (;;) {
        int key = next_byte();
        if (AfterReturn && key != KEY_NONE) {
            AfterReturn = false;
            if (key == KEY_LINE_FEED) continue;
        }
        switch (key) {
        case KEY_END:
        case KEY_CONTROL_Z:
            return end_of_input();
        case KEY_CONTROL_D:
            if (LineCount == 0) return end_of_input();
            break;
        case KEY_BACKSPACE:
        case KEY_DELETE:
            erase_last();
            break;
        case KEY_RETURN:
            AfterReturn = true;
            return finish_typed_line();
        case KEY_LINE_FEED:
            // Editors' REPL buffers, expect and pexpect end a line with LF alone.
            return finish_typed_line();
        case KEY_ESCAPE:
            switch (read_escape()) {
            case ESCAPE_ALONE:
                console_abandon_line();
                return KEY_ESCAPE;
            case ESCAPE_UP:
                if (HistoryCursor > 0) recall_line(--HistoryCursor);
                break;
            case ESCAPE_DOWN:
                if (HistoryCursor < HistoryCount) recall_line(++HistoryCursor);
                break;
            case ESCAPE_OTHER:
                break;
            }
            break;
        case KEY_CONTROL_C:
            // What was typed or pasted after it goes with the line.
            console_discard_input();
            console_abandon_line();
            jump_by(Actions.to_top_level);
        case KEY_CONTROL_G:
            console_abandon_line();
            jump_by(Actions.to_previous_level);
        case KEY_CONTROL_P:
            console_abandon_line();
            jump_by(Actions.to_continue);
        default:
            if (key < 0) break;
            if (key == '\t' || (key >= 32 && key <= 126)) {
                insert_key(key);
                break;
            }
            console_abandon_line();
            return key;
        }
    }
}

int console_getc() {
    if (LineCount != 0) {
        LineCount--;
        return LineBuffer[LineIndex++];
    }
    return RawConsole.line_editing ? edit_line() : take_piped_line();
}

int get_key_raw() {
    console_output_flush();
    for (;;) {
        int key = next_byte();
        if (key == KEY_END) return KEY_CONTROL_Z;
        if (key >= 0) return key;
    }
}
