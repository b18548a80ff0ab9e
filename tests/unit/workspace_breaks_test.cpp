// Break keys during SAVE and RESTORE, and the new files that killed SAVEs leave.
//
// A break key that comes in during a restore is taken before the running heap is
// released (the restore is abandoned, the old world intact) or once the new world
// is complete (it lands at the top level as a finished restore does), never in
// between; at start-up the keys wait until the first world is complete. A break
// key during SAVE is acted on after a line that says whether the file was
// replaced. The sessions are whole runs of the interpreter (start-up, top level,
// end of input) in a child process on piped input, the key delivered at each
// break-key step in turn, until a step number past the last one delivers none.
#include <gtest/gtest.h>

#include "file_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval/context.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/stacks.h"
#include "symbols/init.h"
#include "toplevel/startup.h"
#include "toplevel/toplevel.h"
#include "workspace/workspace.h"

namespace {

const std::string BANNER = "KLYVE version 2.0.T9\n";

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void remove_tree(const std::string& dir) {
    for (const std::string& name : entries(dir)) std::remove((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

std::string make_temp_dir() {
    char dir[] = "/tmp/klyve-breaks-XXXXXX";
    return mkdtemp(dir) ? dir : "";
}

struct Session {
    std::string output;
    int status = -1;   // the exit status; -1 when the process did not exit
};

// One run of the interpreter in dir, on input piped in, with key delivered at
// break-key step n (0: never). The child starts as the program does and ends
// the process itself, at end of input.
Session run_session(const std::string& dir, const std::string& input, int key, int64_t n) {
    static const std::string files = make_temp_dir();
    const std::string in = files + "/input", out = files + "/output";
    write_file(in, input);
    std::fflush(nullptr);
    console_output_flush();
    pid_t pid = fork();
    if (pid == 0) {
        int in_fd = open(in.c_str(), O_RDONLY);
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || chdir(dir.c_str()) != 0) _exit(120);
        dup2(in_fd, STDIN_FILENO);
        dup2(out_fd, STDOUT_FILENO);
        dup2(out_fd, STDERR_FILENO);
        CurrentContext = nullptr;
        deliver_break_key_at_step(key, n);
        static char name[] = "klyve";
        static char* argv[] = {name, nullptr};
        _exit(run_on_evaluation_stack(klyve_main, 1, argv));
    }
    Session session;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) session.status = WEXITSTATUS(status);
    session.output = read_file(out);
    return session;
}

// A small image whose world is told from a fresh one by IN-IMAGE.
void save_small_image(const std::string& dir, const std::string& name) {
    Session made = run_session(dir, "(setq in-image \"new world\")\n(save \"" + name + "\")\n", 0, 0);
    ASSERT_EQ(made.output, BANNER + "> \"new world\"\n> T\n> \n");
}

class BreakKeySessions : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { remove_tree(dir_); }
    std::string dir_;
};

// Every step of RESTORE: before the heap is released the old world stays; from
// the release on the new one is finished first. The abort key returns to the top
// level of one world or the other; the break key's loop, continued, gives the
// new world either way (an abandoned restore starts again).
TEST_F(BreakKeySessions, RestoreIsAbandonedOrFinishedAtEveryStep) {
    save_small_image(dir_, "z");
    const std::string start = "(setq old-world \"old\")\n(restore \"z\")\n";
    const std::string abort_input = start + "old-world\nin-image\n(+ 40 2)\n";
    const std::string old_world = BANNER + "> \"old\"\n> \n[ back to top level ]\n> \"old\"\n"
                                  "> error: unbound variable - IN-IMAGE\n> 42\n> \n";
    const std::string new_world = BANNER + "> \"old\"\n> [ returning to the top level ]\n\n[ back to top level ]\n"
                                  "> error: unbound variable - OLD-WORLD\n> \"new world\"\n> 42\n> \n";
    const std::string break_input = start + "(continue)\nin-image\n";
    const std::string break_then_restore =
        BANNER + "> \"old\"\n> \nbreak: BREAK\nif continued: return from BREAK\n1> [ continue from break loop ]\n"
        "[ returning to the top level ]\n> \"new world\"\n> \n";
    const std::string restore_then_break =
        BANNER + "> \"old\"\n> [ returning to the top level ]\n\nbreak: BREAK\nif continued: return from BREAK\n"
        "1> [ continue from break loop ]\n> \"new world\"\n> \n";

    struct Case { int key; const std::string& input; const std::string& before; const std::string& after; };
    for (const Case& c : {Case{KEY_CONTROL_C, abort_input, old_world, new_world},
                          Case{KEY_CONTROL_B, break_input, break_then_restore, restore_then_break}}) {
        SCOPED_TRACE(c.key);
        int abandoned = 0, finished = 0;
        for (int64_t n = 1;; n++) {
            SCOPED_TRACE(n);
            ASSERT_LT(n, 100);
            Session s = run_session(dir_, c.input, c.key, n);
            EXPECT_EQ(s.status, 0);
            EXPECT_EQ(s.output.find("no top level"), std::string::npos);
            if (s.output.find("[ back to top level ]") == std::string::npos &&
                s.output.find("break: BREAK") == std::string::npos)
                break;   // past the last step: nothing was delivered
            if (s.output == c.before) {
                EXPECT_EQ(finished, 0) << "an abandoned restore after a finished one";
                abandoned++;
            } else {
                EXPECT_EQ(s.output, c.after);
                finished++;
            }
        }
        EXPECT_GT(abandoned, 1);
        EXPECT_GT(finished, 1);
    }
}

// At start-up there is no world to go back to: the keys wait until the restore
// of klyve.wks has finished, complete or refused, and act at the first poll.
TEST_F(BreakKeySessions, StartUpFinishesItsRestoreBeforeABreakKeyActs) {
    save_small_image(dir_, "klyve");
    const std::string image = read_file(dir_ + "/klyve.wks");
    const std::string input = "in-image\n(+ 40 2)\n";
    struct Case { const char* what; std::string bytes; std::string output; };
    for (const Case& c :
         {Case{"a sound image", image, BANNER + "\n[ back to top level ]\n> \"new world\"\n> 42\n> \n"},
          Case{"a damaged image", image.substr(0, image.size() - 1),
               BANNER + "; klyve.wks is not a valid workspace: starting a fresh world\n\n[ back to top level ]\n"
                        "> error: unbound variable - IN-IMAGE\n> 42\n> \n"}}) {
        SCOPED_TRACE(c.what);
        write_file(dir_ + "/klyve.wks", c.bytes);
        int delivered = 0;
        for (int64_t n = 1;; n++) {
            SCOPED_TRACE(n);
            ASSERT_LT(n, 100);
            Session s = run_session(dir_, input, KEY_CONTROL_C, n);
            EXPECT_EQ(s.status, 0);
            if (s.output.find("[ back to top level ]") == std::string::npos) break;
            EXPECT_EQ(s.output, c.output);
            delivered++;
        }
        EXPECT_GT(delivered, 0);
    }
}

// SAVE says whether the file was replaced before the key acts: abandoned at
// every step before the new file takes the old one's place (the old file kept,
// no new file left), written at the step after it.
TEST_F(BreakKeySessions, SaveSaysWhetherTheFileWasReplacedAtEveryStep) {
    const std::string input = "(setq marker \"new\")\n(save \"w\")\n(+ 40 2)\n";
    const std::string abandoned = BANNER + "> \"new\"\n> ; SAVE abandoned: the file was not changed\n"
                                  "[ back to top level ]\n> 42\n> \n";
    const std::string written = BANNER + "> \"new\"\n> ; the file was written before the break\n"
                                "[ back to top level ]\n> 42\n> \n";
    int kept = 0, replaced = 0;
    for (int64_t n = 1;; n++) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 100);
        write_file(dir_ + "/w.wks", "the old file");
        Session s = run_session(dir_, input, KEY_CONTROL_C, n);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"w.wks"});
        if (s.output == abandoned) {
            EXPECT_EQ(replaced, 0);
            EXPECT_EQ(read_file(dir_ + "/w.wks"), "the old file");
            kept++;
            continue;
        }
        if (s.output == BANNER + "> \"new\"\n> T\n> 42\n> \n") break;   // past the last step
        EXPECT_EQ(s.output, written);
        replaced++;
        EXPECT_EQ(run_session(dir_, "(restore \"w\")\nmarker\n", 0, 0).output,
                  BANNER + "> [ returning to the top level ]\n> \"new\"\n> \n");
    }
    EXPECT_GT(kept, 2);
    EXPECT_EQ(replaced, 1);

    // Continued from the break key's loop, an abandoned save starts again.
    write_file(dir_ + "/w.wks", "the old file");
    Session s = run_session(dir_, "(save \"w\")\n(continue)\n", KEY_CONTROL_B, 1);
    EXPECT_EQ(s.output, BANNER + "> ; SAVE abandoned: the file was not changed\nbreak: BREAK\n"
                                 "if continued: return from BREAK\n1> [ continue from break loop ]\nT\n> \n");
    EXPECT_NE(read_file(dir_ + "/w.wks"), "the old file");
}

// A writer that is gone (its pid names no process, nobody holds its lock) left
// its new file behind: the next SAVE of the same name removes it. The new files
// of live writers, and files of other names, stay.
TEST_F(BreakKeySessions, SaveRemovesTheNewFilesOfDeadWritersOnly) {
    init_system();
    auto gone_pid = []() {
        pid_t pid = fork();
        if (pid == 0) _exit(0);
        waitpid(pid, nullptr, 0);
        return static_cast<long>(pid);
    };
    // A live writer, ended however the test ends.
    struct LiveProcess {
        pid_t pid = fork();
        ~LiveProcess() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } writer;
    if (writer.pid == 0) {
        pause();
        _exit(0);
    }
    const long live = writer.pid;
    const long dead = gone_pid(), dead_but_locked = gone_pid();
    auto name = [](const char* target, long pid, const char* rest) {
        return std::string(target) + "." + std::to_string(pid) + rest;
    };
    const std::vector<std::string> removed = {name("w.wks", dead, "-0.new"), name("w.wks", dead, "-17.new")};
    std::vector<std::string> kept = {name("w.wks", live, "-0.new"),          // a live writer
                                     name("w.wks", getpid(), "-99.new"),     // this process
                                     name("w.wks", dead_but_locked, "-0.new"),   // its lock is held
                                     name("w.wks", dead, "-0.new.keep"), name("x.wks", dead, "-0.new"),
                                     name("w.wks", dead, "-0.old"), "w.wks.-0.new"};
    for (const std::string& file : removed) write_file(dir_ + "/" + file, "left by a killed SAVE");
    for (const std::string& file : kept) write_file(dir_ + "/" + file, "not a leftover");
    int locked = open((dir_ + "/" + name("w.wks", dead_but_locked, "-0.new")).c_str(), O_RDONLY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(flock(locked, LOCK_EX | LOCK_NB), 0);

    EXPECT_TRUE(save_workspace((dir_ + "/w").c_str()));
    close(locked);

    kept.push_back("w.wks");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(entries(dir_), kept);
    for (const std::string& file : kept)
        if (file != "w.wks") {
            EXPECT_EQ(read_file(dir_ + "/" + file), "not a leftover") << file;
        }
}

}  // namespace
