// command.cpp: running a command with the shell, for SYSTEM.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/files.h"

extern char** environ;

// The text "COMMAND" starts an interactive shell ($SHELL, else /bin/sh); any
// other text is given to /bin/sh -c. While the command runs it owns the
// terminal, and the interrupt and quit keys typed at it stop the command, not
// the interpreter (SIGINT and SIGQUIT are ignored here until it ends, as the
// C library's system() does). This routine calls no Lisp.
int run_command(const char* text, int* error_number) {
    *error_number = 0;
    console_output_flush();
    file_flush_all();
    platform_pause_terminal();

    struct sigaction ignore, old_int, old_quit;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    // The child starts with the default actions and nothing blocked: SIGXFSZ,
    // which the interpreter ignores, among them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGTSTP);
    sigaddset(&defaults, SIGCONT);
    sigaddset(&defaults, SIGXFSZ);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    char* shell = sh;
    const char* from_env = std::getenv("SHELL");
    char* argv[4];
    if (std::strcmp(text, "COMMAND") == 0) {
        if (from_env && *from_env) shell = const_cast<char*>(from_env);
        argv[0] = shell;
        argv[1] = nullptr;
    } else {
        argv[0] = sh;
        argv[1] = dash_c;
        argv[2] = const_cast<char*>(text);
        argv[3] = nullptr;
    }

    pid_t child;
    int status = -1;
    // $SHELL may name a shell without its directory: look it up on PATH.
    int failure = shell == sh ? posix_spawn(&child, sh, nullptr, &attr, argv, environ)
                              : posix_spawnp(&child, shell, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (failure != 0) {
        *error_number = failure;
    } else {
        int wait_status = 0;
        pid_t done;
        do {
            done = waitpid(child, &wait_status, 0);
        } while (done < 0 && errno == EINTR);
        if (done < 0)
            *error_number = errno;
        else if (WIFEXITED(wait_status))
            status = WEXITSTATUS(wait_status);
        else if (WIFSIGNALED(wait_status))
            status = 128 + WTERMSIG(wait_status);
    }

    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    platform_resume_terminal();
    return status;
}
