// toplevel.cpp: options, start-up, the read-eval-print loop and wrap-up.
#include "toplevel/toplevel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors/errors.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stacks.h"
#include "reader/loader.h"
#include "reader/reader.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"
#include "workspace/workspace.h"

static const char BANNER[] = "KLYVE version 2.0.T9";

// Every return to the top level lands in TopLevelFrame; RESTORE lands at
// RestoreTarget, which is fatal until the loop is about to start.
static ContextFrame TopLevelFrame;
static jmp_buf RestoreTarget;
static bool RestoreLeadsToLoop = false;
static Node* LoopExpr = NIL;   // the expression read, then its value; protected

static const char* TranscriptName = nullptr;
static bool VerboseFlag = false;

// How the process ends: by the end of input or EXIT, or by a fatal error.
enum class Ending { NORMAL, FATAL };

static bool FailureNoted = false;

void note_failure_for_exit() { FailureNoted = true; }

// The one place that decides the exit status. A fatal error is a failure; so is
// a normal end after a failure the shell must not take for success: one noted
// by the session, or standard output that could not be written (what the
// session printed is lost or cut; the console keeps that state itself).
static int exit_status(Ending ending) {
    if (ending == Ending::FATAL) return 1;
    if (FailureNoted) return 1;
    if (console_output_lost()) return 1;
    return 0;
}

// Files still open are closed here; one whose last bytes cannot be written is
// named in a line of the console, as nothing can be signalled any more. The
// status is decided last, when the console output has been written out.
[[noreturn]] static void finish(Ending ending) {
    transcript_close();
    for (int failures = file_close_all(); failures > 0; failures--)
        console_notice("error: file write error - file closed at exit");
    console_output_flush();
    platform_restore_terminal();
    std::exit(exit_status(ending));
}

void wrap_up() { finish(Ending::NORMAL); }

static void (*FatalErrorHandler)(const char* message) = nullptr;

void set_fatal_error_handler(void (*handler)(const char* message)) { FatalErrorHandler = handler; }

void fatal_error(const char* message) {
    // A harness that takes over builds a fresh world, in which nothing waits.
    end_break_key_holds();
    if (FatalErrorHandler) FatalErrorHandler(message);
    console_error(message);
    finish(Ending::FATAL);
}

void jump_to_restore_target() {
    if (!RestoreLeadsToLoop) fatal_error("RESTORE not allowed during initialization");
    _longjmp(RestoreTarget, 1);
}

// --help and --version answer before anything else happens: no banner, no
// world, no loop, and the terminal left as it is.
static const char HELP_TEXT[] =
    "Usage: klyve [-Tfile] [-v] [file ...]\n"
    "       klyve --help | --version\n"
    "\n"
    "KLYVE reads Lisp expressions at the prompt \"> \", evaluates them and prints\n"
    "their values. It first loads init.lsp from the working directory, if there is\n"
    "one, then the files named, in order.\n"
    "\n"
    "Options:\n"
    "  -Tfile     keep a transcript of the session in file (no space after -T)\n"
    "  -v         print the value of every form of the files named as they load\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "  Other option letters, and a lone -, are ignored.\n"
    "\n"
    "Keys at a terminal:\n"
    "  Return     ends the line. When nothing is printed after it, a list is still\n"
    "             open: type ) or press Control-C.\n"
    "  Up, Down   recall the earlier lines of the session\n"
    "  Control-C  abandons the computation or the line: back to the top level\n"
    "  Control-B  while computing: opens a break loop (prompt 1>)\n"
    "  Control-T  while computing: prints the free nodes, collections and bytes\n"
    "  Control-G  in a break loop: back one level, as (clean-up)\n"
    "  Control-P  in a break loop: goes on, as (continue)\n"
    "  Control-Z  ends input; Control-D too, on an empty line\n"
    "\n";

static void answer_help() {
    const char* library = library_file();
    std::fputs(HELP_TEXT, stdout);
    std::printf("The library of HELP, APROPOS, DOCUMENTATION, TRACE, FORMAT, SORT and more,\n"
                "loaded at the prompt or named first on the command line:\n"
                "  (load \"%s\")\n"
                "  klyve %s prog.lsp\n",
                library, library);
    const char* page = manual_page();
    if (page)
        std::printf("The manual: man -l %s\n", page);
    else
        std::printf("The manual: man klyve\n");
    std::printf("The tutorial and the reference: %s\n"
                "\n"
                "Exit status: 0, or 1 when a file named could not be loaded, standard output\n"
                "could not be written, or a fatal error ended the session.\n",
                documentation_dir());
}

// Exits when an argument is exactly --help or --version, with status 0 once the
// text is written (1 when standard output cannot take it).
static void answer_help_options(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        bool help = std::strcmp(argv[i], "--help") == 0;
        if (!help && std::strcmp(argv[i], "--version") != 0) continue;
        if (help)
            answer_help();
        else
            std::printf("%s\n", BANNER);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "klyve: cannot write standard output: %s\n", std::strerror(errno));
            std::exit(1);
        }
        std::exit(0);
    }
}

static void scan_options(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] != '-') continue;
        if (arg[1] == 't' || arg[1] == 'T') TranscriptName = arg + 2;
        if (arg[1] == 'v' || arg[1] == 'V') VerboseFlag = true;
    }
}

// A klyve.wks that is there but was not restored (unreadable, or not a Workspace
// this interpreter can take) is named in one line after the banner, so a user
// who finds a fresh world in place of a saved one knows why.
// A directory of that name is no Workspace either.
static void report_refused_workspace() {
    FileKind kind = file_kind(DEFAULT_WORKSPACE);
    if (kind == FILE_ABSENT) return;
    // A sound image too large for the memory this session may use is still the
    // user's world: the notice says so, and that a SAVE under its name replaces it.
    if (restore_refused_for_memory()) {
        console_notice("; klyve.wks needs more memory than this session may use: starting a fresh "
                       "world (a SAVE to klyve.wks would replace it)");
        return;
    }
    int handle = kind == FILE_DIRECTORY ? 0 : file_open(DEFAULT_WORKSPACE, "r");
    if (handle) file_close(handle);
    console_notice(handle || kind == FILE_DIRECTORY
                       ? "; klyve.wks is not a valid workspace: starting a fresh world"
                       : "; klyve.wks cannot be read: starting a fresh world");
}

// Before T exists the initialisation frame needs a tag that is not NIL.
static Node InitPlaceholder = {FIXNUM, 0, 0, 0, 0};

int klyve_main(int argc, char** argv) {
    answer_help_options(argc, argv);
    reserve_eval_stack();
    platform_init();
    scan_options(argc, argv);
    console_init(BANNER);

    // Until the first world is complete, restored or refused and built afresh,
    // there is nothing a break key could return to: the keys wait, and act at the
    // first poll once the top level has its frame.
    hold_break_keys();
    static ContextFrame init_frame;
    begin_context(&init_frame, CTX_BREAK_LEVEL | CTX_TOP_LEVEL | CTX_CLEANUP, &InitPlaceholder);
    if (_setjmp(init_frame.resume) != 0) fatal_error("fatal initialization error");
    bool restored = init_system();
    end_context(&init_frame);
    if (!restored) report_refused_workspace();

    begin_context(&TopLevelFrame, CTX_BREAK_LEVEL | CTX_TOP_LEVEL | CTX_CLEANUP, T);
    release_break_keys();
    // The open of a FIFO waits for its reader, and the abort key may end it: the
    // session then starts without a Transcript.
    if (TranscriptName && _setjmp(TopLevelFrame.resume) == 0) {
        Transcript = file_open(TranscriptName, "w");
        if (!Transcript) {
            stdout_putstr("error: can't open transcript file: ");
            stdout_putstr(TranscriptName);
        }
    }

    if (_setjmp(TopLevelFrame.resume) == 0) load_file("init.lsp", true, false);

    // A command-line file that could not be loaded whole (it could not be
    // opened, an error ended it, or a jump to the top level left it) makes the
    // session a failure for the shell, as a script's caller must know; a
    // failure in init.lsp does not.
    if (_setjmp(TopLevelFrame.resume) == 0) {
        for (int i = 1; i < argc; i++) {
            if (argv[i][0] == '-') continue;
            if (!load_file(argv[i], true, VerboseFlag)) {
                note_failure_for_exit();
                signal_error("can't load file", new_string(argv[i]));
            }
        }
    } else {
        note_failure_for_exit();
    }

    if (_setjmp(RestoreTarget) != 0) {
        // The restore emptied the context chain and the EvalStack; the break keys
        // it held act again from here.
        begin_context(&TopLevelFrame, CTX_BREAK_LEVEL | CTX_TOP_LEVEL | CTX_CLEANUP, T);
        release_break_keys();
    }
    RestoreLeadsToLoop = true;
    LoopExpr = NIL;
    protect(&LoopExpr);
    TopLevelFrame.saved_eval_stack_top = EvalStackTop;

    for (;;) {
        if (_setjmp(TopLevelFrame.resume) != 0) {
            set_symbol_value(SymEvalHook, NIL);
            set_symbol_value(SymApplyHook, NIL);
            BreakLevel = 0;
            console_flush();
        }
        // A deep recursion that has returned gives its stacks' memory back.
        if (release_unused_native_stack()) {
            release_unused_eval_stack();
            release_unused_cells();
            release_unused_backtrace();
        }
        if (!read_eval_print("> ", LISTEN_STANDARD, &LoopExpr)) break;
    }
    end_context(&TopLevelFrame);
    wrap_up();
}
