// The console driven through a scripted key source: the line editor (echo,
// erasing, history, the full line, the control keys), piped input cut into
// lines, the keyboard poll; and the other services of the platform layer
// (random numbers, running commands).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "eval/context.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "streams/streams.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

// A pause in the script: read_key_within sees nothing arriving in time.
constexpr int PAUSE = KEY_NONE;
constexpr int BS = KEY_BACKSPACE, TAB = '\t', CR = KEY_RETURN, ESC = KEY_ESCAPE, DEL = KEY_DELETE;

std::vector<int> ScriptKeys;
size_t ScriptPos = 0;
std::vector<int> ScriptPolls;
size_t PollPos = 0;
std::string Screen;

int script_read_key() {
    while (ScriptPos < ScriptKeys.size()) {
        int key = ScriptKeys[ScriptPos++];
        if (key != PAUSE) return key;
    }
    return KEY_END;
}
int script_read_key_within(int) {
    if (ScriptPos < ScriptKeys.size()) return ScriptKeys[ScriptPos++];
    return KEY_END;
}
int script_poll_key() { return PollPos < ScriptPolls.size() ? ScriptPolls[PollPos++] : KEY_NONE; }
void script_write_char(int ch) { Screen += static_cast<char>(ch); }
// The script's keys come as the line editor waits for them and the poll's one
// poll after another, so nothing is waiting unread: a drop is only counted.
int Drops = 0;
void script_drop_waiting() { Drops++; }
int ScreenColumns = 80;
int script_columns() { return ScreenColumns; }

std::vector<int> keys_of(const std::string& text) {
    std::vector<int> keys;
    for (unsigned char c : text) keys.push_back(c);
    return keys;
}

std::string erase(int columns) {
    std::string s;
    for (int i = 0; i < columns; i++) s += "\b \b";
    return s;
}

std::string codes_text(const std::vector<int>& codes) {
    std::string s;
    for (int c : codes) s += c < 0 ? std::string("<end>") : std::string(1, static_cast<char>(c));
    return s;
}

class ScriptedConsole : public ::testing::Test {
protected:
    void SetUp() override {
        init_system();
        saved_ = RawConsole;
        RawConsole = {script_read_key, script_read_key_within, script_poll_key, script_write_char,
                      script_drop_waiting, script_columns, true};
        ScreenColumns = 80;
        ScriptKeys.clear();
        ScriptPos = 0;
        ScriptPolls.clear();
        PollPos = 0;
        history_clear();
        InterruptRequested = 0;
        Transcript = 0;
        console_flush();
        console_discard_input();
        Drops = 0;
        Screen.clear();
    }
    void TearDown() override {
        console_flush();
        console_discard_input();
        RawConsole = saved_;
    }

    void type(const std::vector<int>& keys) {
        ScriptKeys = keys;
        ScriptPos = 0;
    }

    // Codes handed out up to and including the next line feed or end of input.
    std::vector<int> take_line() {
        std::vector<int> codes;
        for (;;) {
            int c = console_getc();
            codes.push_back(c);
            if (c == '\n' || c < 0) return codes;
        }
    }
    std::string take_line_text() { return codes_text(take_line()); }

    ConsoleKeys saved_;
};

// -- The line editor -------------------------------------------------------------

TEST_F(ScriptedConsole, EditingKeysDeliverTheEditedLineAndEchoIt) {
    struct Case {
        const char* what;
        std::string prompt;
        std::vector<int> keys;
        std::string line;
        std::string screen;
    };
    const std::vector<Case> cases = {
        {"backspace", "", {'a', 'b', BS, 'c', CR}, "ac\n", "ab" + erase(1) + "c\r\n"},
        {"delete", "", {'a', 'b', DEL, 'c', CR}, "ac\n", "ab" + erase(1) + "c\r\n"},
        {"backspace on an empty line", "", {BS, DEL, 'x', CR}, "x\n", "x\r\n"},
        {"backspace erases a whole tab", "> ", {TAB, BS, 'a', CR}, "a\n",
         ">       " + erase(6) + "a\r\n"},
        {"a tab keeps its place in the line", "", {'a', TAB, 'b', CR}, "a\tb\n",
         "a       b\r\n"},
        {"control-D on a non-empty line", "", {'a', KEY_CONTROL_D, 'b', CR}, "ab\n", "ab\r\n"},
        {"an empty line", "", {CR}, "\n", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console_flush();
        Screen.clear();
        for (char p : c.prompt) console_putc(static_cast<unsigned char>(p));
        type(c.keys);
        EXPECT_EQ(take_line_text(), c.line);
        EXPECT_EQ(Screen, c.screen);
    }
}

TEST_F(ScriptedConsole, EndOfInputKeys) {
    struct Case {
        const char* what;
        std::vector<int> keys;
    };
    const std::vector<Case> cases = {
        {"control-Z at the start", {KEY_CONTROL_Z}},
        {"control-Z in the middle of a line", {'a', 'b', KEY_CONTROL_Z}},
        {"control-D on an empty line", {KEY_CONTROL_D}},
        {"control-D after erasing the line", {'a', BS, KEY_CONTROL_D}},
        {"the input itself ends", {'a'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console_flush();
        Screen.clear();
        type(c.keys);
        EXPECT_EQ(console_getc(), -1);
        // The line is abandoned: a newline, and nothing of it is handed out later.
        EXPECT_EQ(Screen.substr(Screen.size() - 1), "\n");
        type({'z', CR});
        EXPECT_EQ(take_line_text(), "z\n");
    }
}

TEST_F(ScriptedConsole, OtherCodesAbandonTheLineAndArriveAlone) {
    for (int code : {1, 0, 31, 128, 200, 255}) {
        SCOPED_TRACE(code);
        console_flush();
        Screen.clear();
        type({'x', 'y', code, 'z', CR});
        EXPECT_EQ(console_getc(), code);
        EXPECT_EQ(Screen, "xy\n");
        EXPECT_EQ(take_line_text(), "z\n");
    }
}

// A well-formed UTF-8 sequence is one key: its bytes are the line's, echoed as
// they came; Backspace removes all of them and erases the columns the
// character took (two for a wide one; a combining mark has none, and the
// character it was drawn over is drawn again).
TEST_F(ScriptedConsole, Utf8CharacterIsOneKey) {
    struct Case {
        const char* what;
        std::string keys;
        std::string line;
        std::string screen;
    };
    const std::vector<Case> cases = {
        {"two bytes, one column", "\xc3\xa9x\r", "\xc3\xa9x\n", "\xc3\xa9x\r\n"},
        {"backspace removes all the bytes", "a\xc3\xa9\bb\r", "ab\n", "a\xc3\xa9" + erase(1) + "b\r\n"},
        {"a wide character", "\xe6\x97\xa5\b\r", "\n", "\xe6\x97\xa5" + erase(2) + "\r\n"},
        {"four bytes, wide", "\xf0\x9f\x98\x80\b\r", "\n", "\xf0\x9f\x98\x80" + erase(2) + "\r\n"},
        {"a combining mark", "e\xcc\x81\b\r", "e\n", "e\xcc\x81" + erase(1) + "e\r\n"},
        {"two marks over a wide character", "\xe6\x97\xa5\xcc\x81\xcc\x80\b\r", "\xe6\x97\xa5\xcc\x81\n",
         "\xe6\x97\xa5\xcc\x81\xcc\x80" + erase(2) + "\xe6\x97\xa5\xcc\x81\r\n"},
        {"a mark at the line's start", "\xcc\x81\bx\r", "x\n", "\xcc\x81x\r\n"},
        {"a tab after a wide character", "\xe6\x97\xa5\t\b\b\r", "\n",
         "\xe6\x97\xa5      " + erase(6) + erase(2) + "\r\n"},
        {"unassigned: one column", "\xcd\xb8\b\r", "\n", "\xcd\xb8" + erase(1) + "\r\n"},
        {"a C1 control: one column", "\xc2\x85\b\r", "\n", "\xc2\x85" + erase(1) + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console_flush();
        Screen.clear();
        type(keys_of(c.keys));
        EXPECT_EQ(take_line_text(), c.line);
        EXPECT_EQ(Screen, c.screen);
    }
}

// A byte 128 to 255 that begins no well-formed sequence abandons the line and
// arrives alone, as every other code does; the bytes read after it come next.
TEST_F(ScriptedConsole, BytesThatBeginNoSequenceArriveAlone) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        std::vector<int> alone;
        std::string line;   // the line after them
    };
    const std::vector<Case> cases = {
        {"cut by an ASCII byte", {0xE6, 0x97, 'z', CR}, {0xE6, 0x97}, "z\n"},
        {"cut by the start of another", {0xC3, 0xC3, 0xA9, 'z', CR}, {0xC3}, "\xc3\xa9z\n"},
        {"cut by a pause", {0xC3, PAUSE, 0xA9, 'z', CR}, {0xC3, 0xA9}, "z\n"},
        {"overlong, two bytes", {0xC0, 0x80, 'z', CR}, {0xC0, 0x80}, "z\n"},
        {"overlong, three bytes", {0xE0, 0x80, 0x80, 'z', CR}, {0xE0, 0x80, 0x80}, "z\n"},
        {"a surrogate", {0xED, 0xA0, 0x80, 'z', CR}, {0xED, 0xA0, 0x80}, "z\n"},
        {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80, 'z', CR}, {0xF4, 0x90, 0x80, 0x80}, "z\n"},
        {"no lead byte", {0xF5, 0x80, 'z', CR}, {0xF5, 0x80}, "z\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console_flush();
        Screen.clear();
        std::vector<int> keys = {'x'};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        type(keys);
        for (int code : c.alone) EXPECT_EQ(console_getc(), code);
        EXPECT_EQ(Screen.substr(0, 2), "x\n");
        EXPECT_EQ(take_line_text(), c.line);
    }
}

// LF ends a line as Return does (editors' REPL buffers, expect and pexpect send
// it); an LF that comes right after a Return, at once or only once the line has
// been read, is the rest of a CR LF pair and ends no line of its own.
TEST_F(ScriptedConsole, LineFeedIsReturnAndFollowsAReturnUnseen) {
    struct Case {
        const char* what;
        std::vector<std::vector<int>> typed;   // typed before each line is taken
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"LF alone", {{'a', 'b', KEY_LINE_FEED}}, {"ab\n"}},
        {"CR LF", {{'a', CR, KEY_LINE_FEED, 'b', CR}, {}}, {"a\n", "b\n"}},
        {"the LF of CR LF later", {{'a', CR}, {KEY_LINE_FEED, 'b', CR}}, {"a\n", "b\n"}},
        {"LF LF", {{'a', KEY_LINE_FEED, KEY_LINE_FEED}, {}}, {"a\n", "\n"}},
        {"LF CR", {{'a', KEY_LINE_FEED, CR}, {}}, {"a\n", "\n"}},
        {"CR CR", {{'a', CR, CR}, {}}, {"a\n", "\n"}},
        {"CR, a key, LF", {{'a', CR, 'x', KEY_LINE_FEED}, {}}, {"a\n", "x\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console_flush();
        Screen.clear();
        for (size_t i = 0; i < c.lines.size(); i++) {
            if (i < c.typed.size() && !c.typed[i].empty()) type(c.typed[i]);
            EXPECT_EQ(take_line_text(), c.lines[i]);
        }
    }
}

TEST_F(ScriptedConsole, EscapeSequencesAreOneIgnoredKey) {
    struct Case {
        const char* what;
        std::vector<int> sequence;
    };
    const std::vector<Case> cases = {
        {"right arrow", {ESC, '[', 'C'}},
        {"home", {ESC, '[', 'H'}},
        {"delete", {ESC, '[', '3', '~'}},
        {"control-up", {ESC, '[', '1', ';', '5', 'A'}},
        {"F1", {ESC, 'O', 'P'}},
        {"F5", {ESC, '[', '1', '5', '~'}},
        {"alt-x", {ESC, 'x'}},
        {"alt-right", {ESC, ESC, '[', 'C'}},
        {"a sequence cut short", {ESC, '[', '1', PAUSE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console_flush();
        Screen.clear();
        std::vector<int> keys = {'a'};
        keys.insert(keys.end(), c.sequence.begin(), c.sequence.end());
        keys.insert(keys.end(), {'b', CR});
        type(keys);
        EXPECT_EQ(take_line_text(), "ab\n");
        EXPECT_EQ(Screen, "ab\r\n");
    }
}

TEST_F(ScriptedConsole, ByteThatBreaksASequenceIsTheNextKey) {
    type({'a', ESC, '[', CR});
    EXPECT_EQ(take_line_text(), "a\n");
}

TEST_F(ScriptedConsole, LoneEscapeIsAControlCode) {
    type({'a', ESC, PAUSE, 'b', CR});
    EXPECT_EQ(console_getc(), ESC);
    EXPECT_EQ(Screen, "a\n");
    EXPECT_EQ(take_line_text(), "b\n");
}

const std::vector<int> UP = {ESC, '[', 'A'};
const std::vector<int> DOWN = {ESC, '[', 'B'};

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> keys;
    for (const auto& p : parts) keys.insert(keys.end(), p.begin(), p.end());
    return keys;
}

TEST_F(ScriptedConsole, HistoryRecallsEarlierLines) {
    type(keys_of("one\r\ttwo\r"));
    EXPECT_EQ(take_line_text(), "one\n");
    EXPECT_EQ(take_line_text(), "\ttwo\n");

    struct Case {
        const char* what;
        std::vector<int> keys;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"up: the newest line", join({UP, {CR}}), "\ttwo\n"},
        {"up twice", join({UP, UP, {CR}}), "one\n"},
        {"up past the oldest stays there", join({UP, UP, UP, UP, {CR}}), "one\n"},
        {"up, up, down", join({UP, UP, DOWN, {CR}}), "\ttwo\n"},
        {"down past the newest: an empty line", join({UP, DOWN, {'x', CR}}), "x\n"},
        {"up replaces what was typed", join({keys_of("abc"), UP, {'!', CR}}), "\ttwo!\n"},
        {"SS3 arrows", join({{ESC, 'O', 'A'}, {CR}}), "\ttwo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        history_clear();
        type(keys_of("one\r\ttwo\r"));
        take_line();
        take_line();
        type(c.keys);
        EXPECT_EQ(take_line_text(), c.line);
    }
}

TEST_F(ScriptedConsole, RecalledLineIsShownInPlaceOfTheTypedOne) {
    type(keys_of("one\r"));
    take_line();
    Screen.clear();
    type(join({keys_of("ab"), UP, DOWN, {CR}}));
    EXPECT_EQ(take_line_text(), "\n");
    EXPECT_EQ(Screen, "ab" + erase(2) + "one" + erase(3) + "\r\n");
}

TEST_F(ScriptedConsole, HistoryKeepsNeitherEmptyLinesNorRepeats) {
    type(join({keys_of("a\r\rb\rb\r"), UP, UP, {CR}}));
    for (int i = 0; i < 4; i++) take_line();
    EXPECT_EQ(take_line_text(), "a\n");
}

// The history holds several of the longest lines; the oldest go to make room.
TEST_F(ScriptedConsole, HistoryKeepsTheLongestLinesWhole) {
    // Up pressed 1 to 5 times after five lines of a to e: the a line has gone.
    const std::string recalled = "edcbb";
    for (int ups = 1; ups <= 5; ups++) {
        SCOPED_TRACE(ups);
        history_clear();
        for (char letter : std::string("abcde")) {
            type(join({keys_of(std::string(LINE_BUFFER_SIZE - 1, letter)), {CR}}));
            take_line();
        }
        std::vector<int> keys;
        for (int i = 0; i < ups; i++) keys.insert(keys.end(), UP.begin(), UP.end());
        keys.push_back(CR);
        type(keys);
        EXPECT_EQ(take_line_text(), std::string(LINE_BUFFER_SIZE - 1, recalled[ups - 1]) + "\n");
    }
}

TEST_F(ScriptedConsole, FullLineRefusesKeysWithTheBell) {
    std::vector<int> keys(LINE_BUFFER_SIZE - 1, 'a');
    keys.insert(keys.end(), {'b', TAB, BS, 'c', 'd', CR});
    type(keys);
    std::string expected(LINE_BUFFER_SIZE - 2, 'a');
    expected += "c\n";
    EXPECT_EQ(take_line_text(), expected);
    std::string screen(LINE_BUFFER_SIZE - 1, 'a');
    screen += "\a\a" + erase(1) + "c\a\r\n";
    EXPECT_EQ(Screen, screen);
}

// The limit counts bytes: a character whose bytes do not all fit rings the bell.
TEST_F(ScriptedConsole, FullLineRefusesACharacterThatDoesNotFitWhole) {
    std::string filled(LINE_BUFFER_SIZE - 3, 'a');
    type(keys_of(filled + "\xe6\x97\xa5\xc3\xa9\r"));
    EXPECT_EQ(take_line_text(), filled + "\xc3\xa9\n");
    EXPECT_EQ(Screen, filled + "\a\xc3\xa9\r\n");
}

// Runs action inside a frame of the given kinds: the kind bit of the jump that
// ended it, or 0 when it returned. The frame lives here, so no loop variable of
// the caller is live across the jump.
static int landing_of(uint16_t kinds, void (*action)()) {
    ContextFrame frame;
    begin_context(&frame, kinds, T);
    int landed = 0;
    switch (_setjmp(frame.resume)) {
    case 0:
        action();
        break;
    case CTX_TOP_LEVEL:
        landed = CTX_TOP_LEVEL;
        break;
    case CTX_CLEANUP:
        landed = CTX_CLEANUP;
        break;
    case CTX_CONTINUE:
        landed = CTX_CONTINUE;
        break;
    default:
        landed = -1;
        break;
    }
    end_context(&frame);
    return landed;
}

// Control-C, G and P abandon the line and jump to the top level, the previous
// break level and the continue point; the next line starts afresh.
TEST_F(ScriptedConsole, ControlKeysJump) {
    struct Case {
        int key;
        uint16_t kind;
        const char* notice;
    };
    for (const Case& c : {Case{KEY_CONTROL_C, CTX_TOP_LEVEL, "[ back to top level ]\n"},
                          Case{KEY_CONTROL_G, CTX_CLEANUP, "[ back to previous break level ]\n"},
                          Case{KEY_CONTROL_P, CTX_CONTINUE, ""}}) {
        SCOPED_TRACE(c.key);
        console_flush();
        Screen.clear();
        type({'a', 'b', c.key, 'z', CR});
        int landed = landing_of(CTX_TOP_LEVEL | CTX_CLEANUP | CTX_CONTINUE, [] { console_getc(); });
        EXPECT_EQ(landed, c.kind);
        EXPECT_EQ(Screen, std::string("ab\n") + c.notice);
        EXPECT_EQ(take_line_text(), "z\n");
    }
}

TEST_F(ScriptedConsole, TranscriptGetsTheFinishedLineNotTheEcho) {
    char name[] = "/tmp/klyve-console-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    Transcript = file_open(name, "w");
    ASSERT_NE(Transcript, 0);
    console_putc('>');
    console_putc(' ');
    type({'a', 'x', BS, TAB, 'b', CR, 'q', KEY_CONTROL_Z});
    take_line();
    take_line();
    console_putc('\n');
    file_close(Transcript);
    Transcript = 0;
    std::string text;
    std::FILE* f = std::fopen(name, "rb");
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    std::remove(name);
    // The abandoned "q" line leaves only its newline.
    EXPECT_EQ(text, "> a\tb\n\n\n");
}

// -- Piped input ---------------------------------------------------------------------

class PipedConsole : public ScriptedConsole {
protected:
    void SetUp() override {
        ScriptedConsole::SetUp();
        RawConsole.line_editing = false;
    }
    // Everything handed out until end of input.
    std::vector<int> take_all() {
        std::vector<int> codes;
        for (int guard = 0; guard < 100000; guard++) {
            int c = console_getc();
            codes.push_back(c);
            if (c < 0) break;
        }
        return codes;
    }
};

TEST_F(PipedConsole, BytesAreTakenAsTyped) {
    struct Case {
        const char* what;
        std::string input;
        std::string delivered;
    };
    const std::vector<Case> cases = {
        {"CR LF ends a line", "a\r\nb\n", "a\nb\n<end>"},
        {"a last line without LF", "ab", "ab\n<end>"},
        {"a CR not before LF stays", "a\rb\n", "a\rb\n<end>"},
        {"a CR at the very end stays", "a\r", "a\r\n<end>"},
        {"CR CR LF", "\r\r\n", "\r\n<end>"},
        {"editing and control keys are data", std::string("\b\t\x1b[A\x03\x1a\x04\x7f\n", 10),
         std::string("\b\t\x1b[A\x03\x1a\x04\x7f\n<end>", 15)},
        {"NUL and bytes 128 to 255", std::string("\0\x80\xff\n", 4),
         std::string("\0\x80\xff\n<end>", 9)},
        {"nothing at all", "", "<end>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console_flush();
        Screen.clear();
        type(keys_of(c.input));
        EXPECT_EQ(codes_text(take_all()), c.delivered);
        EXPECT_EQ(Screen, "\n");   // no echo; the end of input abandons the line
    }
}

TEST_F(PipedConsole, LongLineComesInPiecesWithNothingLost) {
    char name[] = "/tmp/klyve-piped-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    Transcript = file_open(name, "w");
    ASSERT_NE(Transcript, 0);
    std::string line;
    for (int i = 0; i < 1000; i++) line += static_cast<char>('0' + i % 10);
    // A CR LF that ends a full piece is one line end.
    std::string input = line + "\n" + std::string(LINE_BUFFER_SIZE - 1, 'x') + "\r\n" + "tail\n";
    type(keys_of(input));
    std::string delivered = codes_text(take_all());
    file_close(Transcript);
    Transcript = 0;
    std::string expected = line + "\n" + std::string(LINE_BUFFER_SIZE - 1, 'x') + "\ntail\n";
    EXPECT_EQ(delivered, expected + "<end>");
    std::string text;
    std::FILE* f = std::fopen(name, "rb");
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    std::remove(name);
    EXPECT_EQ(text, expected + "\n");
}

// Sound lines of every length around the pieces' size come back whole, ended
// by LF or by CR LF, whichever piece their end falls in.
TEST_F(PipedConsole, LinesAcrossThePieceSizeComeBackWhole) {
    const size_t lengths[] = {1, LINE_BUFFER_SIZE - 2, LINE_BUFFER_SIZE - 1, LINE_BUFFER_SIZE,
                              LINE_BUFFER_SIZE + 1, 2 * LINE_BUFFER_SIZE - 1, 2 * LINE_BUFFER_SIZE,
                              2 * LINE_BUFFER_SIZE + 1};
    for (const char* end : {"\n", "\r\n"}) {
        for (size_t n : lengths) {
            std::string line;
            for (size_t i = 0; i < n; i++) line += static_cast<char>('a' + i % 26);
            type(keys_of(line + end + "next\n"));
            EXPECT_EQ(codes_text(take_all()), line + "\nnext\n<end>")
                << n << " bytes ended by " << (end[0] == '\r' ? "CR LF" : "LF");
        }
    }
}

// Discarding the line (after an error) skips the rest of a long line too.
TEST_F(PipedConsole, FlushSkipsTheRestOfALongLine) {
    type(keys_of(std::string(LINE_BUFFER_SIZE + 500, 'a') + "\nnext\n"));
    EXPECT_EQ(console_getc(), 'a');
    console_flush();
    EXPECT_EQ(take_line_text(), "next\n");
}

TEST_F(PipedConsole, FlushAtALineEndLosesNothing) {
    type(keys_of("one\ntwo\n"));
    EXPECT_EQ(take_line_text(), "one\n");
    console_flush();
    EXPECT_EQ(take_line_text(), "two\n");
}

TEST_F(PipedConsole, GetKeyTakesTheByteAfterTheLine) {
    type(keys_of("ab\ncd"));
    EXPECT_EQ(console_getc(), 'a');
    EXPECT_EQ(get_key_raw(), 'c');
    EXPECT_EQ(take_line_text(), "b\n");
    EXPECT_EQ(take_line_text(), "d\n");
    EXPECT_EQ(get_key_raw(), KEY_CONTROL_Z);
}

// -- The keyboard poll ------------------------------------------------------------------

// Keys typed while the system computes are kept, in order, and read by the line
// editor before anything typed later: echoed and edited then, escape sequences
// and control codes included.
TEST_F(ScriptedConsole, PollKeepsOrdinaryKeysForTheLineEditor) {
    type(keys_of("one\r"));
    take_line();
    struct Case {
        const char* what;
        std::vector<int> kept;
        std::string line;
        std::string screen;
    };
    const std::vector<Case> cases = {
        {"an arrow key", join({UP, {CR}}), "one\n", "one\r\n"},   // first: "one" is the newest line
        {"a line", keys_of("(+ 1 2)\r"), "(+ 1 2)\n", "(+ 1 2)\r\n"},
        {"an erased key", {'a', 'b', BS, 'c', CR}, "ac\n", "ab" + erase(1) + "c\r\n"},
        {"part of a line, the rest typed later", {'a', 'b'}, "abz\n", "abz\r\n"},
        {"an editing control key", {'a', KEY_CONTROL_D, 'b', CR}, "ab\n", "ab\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console_flush();
        ScriptPolls = c.kept;
        PollPos = 0;
        Screen.clear();
        for (char ch : std::string("xyz")) console_putc(ch);
        EXPECT_EQ(Screen, "xyz");   // kept, not echoed yet
        EXPECT_EQ(PollPos, c.kept.size());
        Screen.clear();
        type({'z', CR});
        EXPECT_EQ(take_line_text(), c.line);
        EXPECT_EQ(Screen, c.screen);
    }
}

// A full store of kept keys takes no more: the rest waits where it is, and
// nothing is lost or reordered once the line editor has made room.
TEST_F(ScriptedConsole, FullStoreOfKeptKeysTakesNoMore) {
    for (int i = 0; i < TYPE_AHEAD_SIZE / 2; i++) ScriptPolls.insert(ScriptPolls.end(), {'a', CR});
    ScriptPolls.insert(ScriptPolls.end(), {'b', CR});
    console_putc('x');
    EXPECT_EQ(PollPos, static_cast<size_t>(TYPE_AHEAD_SIZE));
    console_putc('x');
    EXPECT_EQ(PollPos, static_cast<size_t>(TYPE_AHEAD_SIZE));
    EXPECT_EQ(take_line_text(), "a\n");
    console_putc('x');
    EXPECT_EQ(PollPos, ScriptPolls.size());
    for (int i = 1; i < TYPE_AHEAD_SIZE / 2; i++) ASSERT_EQ(take_line_text(), "a\n");
    EXPECT_EQ(take_line_text(), "b\n");
}

// A break key ends what one poll takes; the keys after it wait for the next poll,
// and all the kept keys come out in the order they were typed.
TEST_F(ScriptedConsole, KeptKeysKeepTheirOrderAroundTheStatusKey) {
    ScriptPolls = {'a', KEY_CONTROL_T, 'b', 'c'};
    console_putc('x');
    EXPECT_EQ(PollPos, 2u);
    console_putc('y');
    EXPECT_EQ(PollPos, 4u);
    type({CR});
    EXPECT_EQ(take_line_text(), "abc\n");
}

// An abort keeps for the line editor the keys taken before it and drops what
// waits after it; an error report, a break loop and Control-C typed into the
// line drop everything pending.
TEST_F(ScriptedConsole, AbortKeyKeepsWhatCameBeforeIt) {
    ScriptPolls = join({keys_of("(+ 1 2)\r"), {KEY_CONTROL_C}});
    int landed = landing_of(CTX_TOP_LEVEL, [] { console_putc('x'); });
    EXPECT_EQ(landed, CTX_TOP_LEVEL);
    EXPECT_EQ(Drops, 1);
    EXPECT_EQ(Screen, "\n[ back to top level ]\n");
    EXPECT_EQ(take_line_text(), "(+ 1 2)\n");
}

TEST_F(ScriptedConsole, ReportsAndBreakLoopsDropTheKeptKeys) {
    struct Case {
        const char* what;
        void (*action)();
        std::string typed;   // keys typed while the action runs
    };
    const std::vector<Case> cases = {
        {"an error report", [] { signal_error("oops", UnboundMarker); }, ""},
        {"an abort", [] { abort_with_error("oops"); }, ""},
        {"a break loop", [] { enter_break("BREAK", UnboundMarker); }, "(continue)\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptPolls = keys_of("kept\r");
        PollPos = 0;
        console_putc('x');
        Drops = 0;
        type(keys_of(c.typed));
        landing_of(CTX_TOP_LEVEL | CTX_BREAK_LEVEL, c.action);
        EXPECT_EQ(Drops, 1);
        EXPECT_EQ(ScriptPos, ScriptKeys.size());   // the break loop read what was typed
        console_flush();
        type(keys_of("typed\r"));
        EXPECT_EQ(take_line_text(), "typed\n");
    }
}

// Control-C typed into a line drops what waits after it; the other control keys
// that jump leave it.
TEST_F(ScriptedConsole, ControlCTypedDropsWhatWaits) {
    for (int key : {KEY_CONTROL_C, KEY_CONTROL_G, KEY_CONTROL_P}) {
        SCOPED_TRACE(key);
        Drops = 0;
        type({'a', key});
        landing_of(CTX_TOP_LEVEL | CTX_CLEANUP | CTX_CONTINUE, [] { console_getc(); });
        EXPECT_EQ(Drops, key == KEY_CONTROL_C ? 1 : 0);
    }
}

TEST_F(ScriptedConsole, ControlTPrintsTheStatusLineOnce) {
    // The status line's own output polls too; a key still waiting then is left
    // for a later poll, not handled inside the first.
    ScriptPolls = {KEY_CONTROL_T, KEY_CONTROL_T};
    console_putc('x');
    char expected[96];
    std::snprintf(expected, sizeof expected, "\n[ Free: %d, GC calls: %d, Total: %ld ]x",
                  static_cast<int>(FreeCount), static_cast<int>(GcCount),
                  static_cast<long>(TotalBytes));
    EXPECT_EQ(Screen, expected);
    EXPECT_EQ(PollPos, 1u);
}

TEST_F(ScriptedConsole, AbortKeyAndInterruptReturnToTopLevel) {
    for (bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGINT" : "control-C");
        // A second abort key waits; the output of the first must not take it.
        ScriptPolls = by_signal ? std::vector<int>{KEY_CONTROL_C}
                                : std::vector<int>{KEY_CONTROL_C, KEY_CONTROL_C};
        PollPos = 0;
        if (by_signal) InterruptRequested = 1;
        Screen.clear();
        int landed = landing_of(CTX_TOP_LEVEL, [] { console_putc('x'); });
        EXPECT_EQ(landed, CTX_TOP_LEVEL);
        EXPECT_EQ(Screen, "\n[ back to top level ]\n");
        EXPECT_EQ(InterruptRequested, 0);
        EXPECT_EQ(PollPos, by_signal ? 0u : 1u);
        // Polling works again after the jump.
        ScriptPolls = {'q'};
        PollPos = 0;
        console_putc('y');
        EXPECT_EQ(PollPos, 1u);
    }
}

// Work that breaks off only at its own steps asks whether a break key waits: the
// keys typed are taken as the poll takes them (the others kept for the line
// editor) and none acts until the next poll, which acts on the one taken.
TEST_F(ScriptedConsole, AWaitingBreakKeyActsAtTheNextPoll) {
    ScriptPolls = {'a', KEY_CONTROL_C, 'b'};
    EXPECT_TRUE(break_key_waiting());
    EXPECT_TRUE(break_key_waiting());
    EXPECT_EQ(PollPos, 2u);
    EXPECT_EQ(Screen, "");
    int landed = landing_of(CTX_TOP_LEVEL, [] { console_putc('x'); });
    EXPECT_EQ(landed, CTX_TOP_LEVEL);
    EXPECT_EQ(Screen, "\n[ back to top level ]\n");
    EXPECT_FALSE(break_key_waiting());
    type({CR});
    EXPECT_EQ(take_line_text(), "ab\n");
}

// While the keys are held the poll takes nothing, a SIGINT stays pending and no
// break key is said to wait; the first poll after the last hold acts.
TEST_F(ScriptedConsole, HeldBreakKeysWaitForTheFirstPollAfterTheHolds) {
    for (bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGINT" : "control-C");
        ScriptPolls = {KEY_CONTROL_C};
        PollPos = 0;
        InterruptRequested = by_signal;
        Screen.clear();
        hold_break_keys();
        hold_break_keys();
        console_putc('x');
        EXPECT_FALSE(break_key_waiting());
        release_break_keys();
        console_putc('y');
        EXPECT_EQ(Screen, "xy");
        EXPECT_EQ(PollPos, 0u);
        EXPECT_EQ(InterruptRequested, by_signal ? 1 : 0);
        release_break_keys();
        int landed = landing_of(CTX_TOP_LEVEL, [] { console_putc('z'); });
        EXPECT_EQ(landed, CTX_TOP_LEVEL);
        EXPECT_EQ(Screen, "xy\n[ back to top level ]\n");
        EXPECT_EQ(InterruptRequested, 0);
    }
}

// Control-B opens a break loop reading the console; it prints its report with
// the poll still busy, then polls again at its own level; CONTINUE returns
// into the interrupted output.
TEST_F(ScriptedConsole, ControlBOpensABreakLoop) {
    ScriptPolls = {KEY_CONTROL_B, KEY_CONTROL_T};
    type(keys_of("(continue)\r"));
    ContextFrame frame;
    begin_context(&frame, CTX_TOP_LEVEL | CTX_BREAK_LEVEL | CTX_CLEANUP, T);
    volatile int landed = _setjmp(frame.resume);
    if (landed == 0) console_putc('x');
    end_context(&frame);
    EXPECT_EQ(landed, 0);
    const std::string report = "\nbreak: BREAK\nif continued: return from BREAK\n";
    ASSERT_GE(Screen.size(), report.size());
    EXPECT_EQ(Screen.substr(0, report.size()), report);
    // The status key waited through the report and was taken at the break
    // level, by the first poll of its prompt.
    EXPECT_EQ(Screen.find("\n[ Free: "), report.size());
    const std::string tail = "]1> (continue)\r\n[ continue from break loop ]\nx";
    ASSERT_GE(Screen.size(), tail.size());
    EXPECT_EQ(Screen.substr(Screen.size() - tail.size()), tail);
}

// -- Other services ----------------------------------------------------------------------

TEST(PlatformServices, RandomFollowsTheMinimalStandardSequence) {
    RandomSeed = 1;
    // 16807, 282475249, 1622650073, 984943658, 1144108930 are the first seeds.
    struct Case {
        int32_t n;
        int32_t value;
    };
    for (const Case& c : {Case{100, 7}, Case{1000, 249}, Case{-7, 2},
                          Case{1, 0}, Case{32767, 16358}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(random_next(c.n), c.value);
    }
    EXPECT_EQ(RandomSeed, 1144108930);
    // The ten-thousandth seed of the sequence from 1 is 1043618065.
    RandomSeed = 1;
    for (int i = 0; i < 10000; i++) random_next(2);
    EXPECT_EQ(RandomSeed, 1043618065);
    // A zero seed restarts from 1; a zero modulus gives 0 instead of dividing.
    RandomSeed = 0;
    EXPECT_EQ(random_next(0), 0);
    EXPECT_EQ(RandomSeed, 16807);
    RandomSeed = 1;
}

TEST(PlatformServices, RunCommandReportsTheStatus) {
    struct Case {
        const char* command;
        int status;
    };
    for (const Case& c : {Case{"true", 0}, Case{"exit 3", 3}, Case{"kill -TERM $$", 128 + 15},
                          Case{"exit 255", 255}, Case{"no-such-command-here 2>/dev/null", 127}}) {
        SCOPED_TRACE(c.command);
        int error_number = -1;
        EXPECT_EQ(run_command(c.command, &error_number), c.status);
        EXPECT_EQ(error_number, 0);
    }
}

TEST(PlatformServices, RunCommandThatCannotStart) {
    const char* old = std::getenv("SHELL");
    std::string saved = old ? old : "";
    setenv("SHELL", "/nonexistent/shell", 1);
    int error_number = 0;
    EXPECT_EQ(run_command("COMMAND", &error_number), -1);
    EXPECT_EQ(error_number, ENOENT);
    if (old)
        setenv("SHELL", saved.c_str(), 1);
    else
        unsetenv("SHELL");
}

}  // namespace
