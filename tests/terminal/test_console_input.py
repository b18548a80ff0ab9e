#!/usr/bin/env python3
"""Input as a user gives it at a real terminal: lines ended by LF or CR LF as
editors and expect send them, text pasted or typed ahead while klyve computes,
UTF-8 text, long lines pasted whole or edited across the screen's rows, and the
end of input inside an unfinished expression.

Usage: test_console_input.py KLYVE

The sessions are those of test_line_editor.py: klyve on a new pseudo-terminal in
a fresh working directory. A paste is one write to the terminal, so klyve finds
all of it waiting at once.
"""

import os
import sys
import time
import traceback

import test_line_editor as terminal
from test_line_editor import BANNER, Failure, Session, erase

# The prompt has been written a while ago, so the keyboard poll is due at the
# first output after the paste is read.
SETTLE = 0.2

# Runs until the test makes the file "go" in the working directory.
WAIT_FOR_GO = b"(loop (if (open \"go\") (return 'done)))\r"


def go(s):
    with open(os.path.join(s.dir.name, "go"), "w"):
        pass


# -- Text pasted or typed while klyve computes -----------------------------------

def case_paste_of_several_lines(s):
    s.expect(BANNER)
    time.sleep(SETTLE)
    s.send(b"(setq a 1)\r(setq b 2)\r(setq c 3)\r(list a b c)\r")
    s.expect(b"(setq a 1)\r\n1\r\n> (setq b 2)\r\n2\r\n> (setq c 3)\r\n3\r\n"
             b"> (list a b c)\r\n(1 2 3)\r\n> ")


def case_paste_behind_a_long_computation(s):
    s.expect(BANNER)
    s.send(WAIT_FOR_GO)
    s.expect(WAIT_FOR_GO + b"\n")
    time.sleep(SETTLE)
    # Echoed and edited once the computation is over, as if typed then.
    s.send(b"(+ 1 2)\r(+ 3 4\x7f5)\r")
    time.sleep(SETTLE)
    go(s)
    s.expect(b"DONE\r\n> (+ 1 2)\r\n3\r\n> (+ 3 4" + erase(1) + b"5)\r\n8\r\n> ")


def case_paste_holding_control_c(s):
    s.expect(BANNER)
    s.send(b"(loop)\r")
    s.expect(b"(loop)\r\n")
    time.sleep(SETTLE)
    # The abort stops the loop; what came before it is read, what came after is dropped.
    s.send(b"(setq b 2)\r\x03(setq c 3)\r")
    s.expect(b"\r\n[ back to top level ]\r\n> (setq b 2)\r\n2\r\n> ")
    s.send(b"(list b (boundp 'c))\r")
    s.expect(b"(2 NIL)\r\n> ")


def case_paste_whose_second_line_is_an_error(s):
    s.expect(BANNER)
    time.sleep(SETTLE)
    # The error report drops the rest of the paste.
    s.send(b"(setq a 1)\r(car 5)\r(setq c 3)\r")
    s.expect(b"(setq a 1)\r\n1\r\n> (car 5)\r\nerror: bad argument type - 5\r\n> ")
    s.send(b"(list a (boundp 'c))\r")
    s.expect(b"(1 NIL)\r\n> ")


# -- The end of input inside an unfinished expression ---------------------------------

def case_end_of_input_inside_an_expression(s):
    s.expect(BANNER)
    starts = [b"(list 1 2", b"#(1 2", b"\"abc", b"'", b"`", b",", b"#'", b"(a .", b"|abc"]
    for start in starts:
        for end_key in (b"\x04", b"\x1a"):
            s.send(start + b"\r")
            s.expect(start + b"\r\n")
            # The report comes at once, and the next line is new input.
            s.send(end_key)
            s.expect(b"\r\nerror: unexpected EOF\r\n> ")
            s.send(b"(+ 1 1)\r")
            s.expect(b"(+ 1 1)\r\n2\r\n> ")
    # Control-Z also ends input in the middle of a line.
    s.send(b"(list 1\r2\x1a")
    s.expect(b"2\r\nerror: unexpected EOF\r\n> ")
    s.send(b"(+ 2 2)\r")
    s.expect(b"(+ 2 2)\r\n4\r\n> ")


# -- Lines ended as front ends end them ------------------------------------------

def case_lines_ended_by_line_feed(s):
    # An editor's REPL buffer, expect and pexpect send each line with LF alone:
    # a definition over three lines, then a call.
    s.expect(BANNER)
    s.send(b"(defun twice (x)\n")
    s.expect(b"(defun twice (x)\r\n")
    s.send(b"  (* 2\n")
    s.expect(b"  (* 2\r\n")
    s.send(b"     x))\n")
    s.expect(b"     x))\r\nTWICE\r\n> ")
    s.send(b"(twice 21)\n")
    s.expect(b"(twice 21)\r\n42\r\n> ")


def case_lines_ended_by_return_and_line_feed(s):
    # CR LF is one line end, whether the LF comes with the CR or after the
    # value is printed: no empty prompt line follows.
    s.expect(BANNER)
    s.send(b"(+ 1 2)\r\n(* 6 7)\r\n")
    s.expect(b"(+ 1 2)\r\n3\r\n> (* 6 7)\r\n42\r\n> ")
    s.send(b"(+ 3 4)\r")
    s.expect(b"(+ 3 4)\r\n7\r\n> ")
    time.sleep(SETTLE)
    s.send(b"\n(+ 5 6)\r")
    s.expect(b"(+ 5 6)\r\n11\r\n> ")


# -- Long lines ---------------------------------------------------------------------

def list_of(n):
    return ("(list " + " ".join(str(i) for i in range(1, n + 1)) + ")").encode()


def value_of_list(n):
    return ("(" + " ".join(str(i) for i in range(1, n + 1)) + ")").encode()


# The cursor up n rows, to column n of its row, and the screen cleared from it.
def up(n):
    return b"\x1b[%dA" % n


def right(n):
    return b"\x1b[%dC" % n


CLEAR = b"\x1b[J"

# The longest line: 32766 bytes, a STRING literal as long as the reader takes.
LONGEST = b"(length \"" + b"x" * (32766 - 11) + b"\")"


def case_pasted_long_lines(s):
    s.expect(BANNER)
    # Pasted whole, 234 characters and the next line: neither is cut or joined.
    s.send(list_of(79) + b"\r(+ 1 2)\r")
    s.expect(list_of(79) + b"\r\n" + value_of_list(79) + b"\r\n> (+ 1 2)\r\n3\r\n> ")
    line = b"(length \"" + b"ab" * 4000 + b"\")"
    s.send(line + b"\r")
    s.expect(line + b"\r\n8000\r\n> ")


def case_the_bell_only_past_the_longest_line(s):
    s.expect(BANNER)
    # Past the limit a printable key or a tab rings the bell; Backspace makes
    # room again, and Return ends the line as it stands.
    s.send(LONGEST + b"!\t\x7f)!\r")
    s.expect(LONGEST + b"\a\a" + erase(1) + b")\a\r\n32755\r\n> ")


def case_editing_across_the_wrap(s):
    s.close()
    # Each session: a terminal of this width, the keys typed after the
    # prompt, what the screen receives, and the value.
    cases = [
        # Backspace back over a row's start moves the cursor to the row above.
        (20, list_of(10) + b"\x7f" * 14 + b")\r",
         list_of(10) + erase(9) + up(1) + b"\r" + right(19) + CLEAR + erase(4) + b")\r\n",
         b"(1 2 3 4)"),
        # A line that fills its row exactly leaves the cursor on the row's last column.
        (20, b"(list 1 2 3 4 5 67\x7f)\r",
         b"(list 1 2 3 4 5 67\r" + right(19) + CLEAR + b")\r\n", b"(1 2 3 4 5 6)"),
        # A tab echoed over the wrap is erased whole.
        (20, b"(list 1 2 3 4 5\t\x7f 6)\r",
         b"(list 1 2 3 4 5" + b" " * 7 + up(1) + b"\r" + right(17) + CLEAR + b" 6)\r\n",
         b"(1 2 3 4 5 6)"),
        # Three rows: Backspace from the third row to the first.
        (10, b"(list 1 2 3 4 5 6 7)" + b"\x7f" * 13 + b")\r",
         b"(list 1 2 3 4 5 6 7)" + erase(2) + up(1) + b"\r" + right(9) + CLEAR + erase(9)
         + up(1) + b"\r" + right(9) + CLEAR + b")\r\n", b"(1)"),
    ]
    for columns, keys, screen, value in cases:
        session = Session(columns=columns)
        try:
            session.expect(BANNER)
            session.send(keys)
            session.expect(screen + value + b"\r\n> ")
        finally:
            session.close()


def case_history_recalls_a_wrapped_line_whole(s):
    s.close()
    s = Session(columns=30)
    try:
        s.expect(BANNER)
        s.send(list_of(20) + b"\r")
        s.expect(list_of(20) + b"\r\n" + value_of_list(20) + b"\r\n> ")
        # The line typed over two rows is erased and the recalled one shown in its place.
        s.send(b"(+ 1 2 3 4 5 6 7 8 9 10 11 12 13\x1b[A")
        s.expect(b"(+ 1 2 3 4 5 6 7 8 9 10 11 12 13" + up(1) + b"\r" + right(2) + CLEAR + list_of(20))
        s.send(b"\r")
        s.expect(b"\r\n" + value_of_list(20) + b"\r\n> ")
        # Up on an empty line, then Down past the newest: the recalled rows go.
        s.send(b"\x1b[A\x1b[B(+ 1 1)\r")
        s.expect(list_of(20) + up(1) + b"\r" + right(2) + CLEAR + b"(+ 1 1)\r\n2\r\n> ")
    finally:
        s.close()


def case_a_resize_lays_the_line_out_again(s):
    s.close()
    s = Session(columns=20, controlling=True)
    try:
        s.expect(BANNER)
        s.send(list_of(10))
        s.expect(list_of(10))
        # At the next key the line is drawn again at the new width, from where it began.
        s.resize(40)
        s.send(b"\x7f)\r")
        s.expect(up(1) + b"\r" + right(2) + CLEAR + list_of(10) + erase(1) + b")\r\n"
                 + value_of_list(10) + b"\r\n> ")
        # The next line starts at the width the terminal has then.
        s.resize(10)
        s.send(b"(list 1 2 3 4 5" + b"\x7f" * 8 + b")\r")
        s.expect(b"(list 1 2 3 4 5" + erase(7) + up(1) + b"\r" + right(9) + CLEAR + b")\r\n"
                 + b"(1)\r\n> ")
    finally:
        s.close()


# -- UTF-8 ------------------------------------------------------------------------------

def case_utf8_typed_at_the_prompt(s):
    s.close()
    # The columns come from a UTF-8 locale of klyve's own, whatever the user's.
    env = dict(os.environ, LANG="C", LC_ALL="C")
    s = Session(env=env)
    try:
        s.expect(BANNER)
        s.send('(setq s "café")\r'.encode())
        s.expect('(setq s "café")\r\n"café"\r\n> '.encode())
        # A STRING holds the bytes.
        s.send(b"(length s)\r")
        s.expect(b"(length s)\r\n5\r\n> ")
        # Backspace over a wide character erases its two columns.
        s.send('(setq w "日本\x7f語")\r'.encode())
        s.expect('(setq w "日本'.encode() + erase(2) + '語")\r\n"日語"\r\n> '.encode())
        # A combining mark takes no column: the e it was drawn over is drawn again.
        s.send('(setq c "e\u0301\x7f\u0300")\r'.encode())
        s.expect('(setq c "e\u0301'.encode() + erase(1) + 'e\u0300")\r\n"e\u0300"\r\n> '.encode())
        # A byte that begins no sequence abandons the line and reaches the reader alone.
        s.send(b"(+ 1 \xe9 2)")
        s.expect(b"(+ 1 \r\nerror: illegal character - 233\r\n> ")
        s.send(b"(list s w c)\r")
        s.expect('(list s w c)\r\n("café" "日語" "e\u0300")\r\n> '.encode())
    finally:
        s.close()
    # A wide character that does not fit in a row's last column starts the next.
    s = Session(columns=10)
    try:
        s.expect(BANNER)
        s.send('(list "日\x7f本")\r'.encode())
        s.expect('(list "日'.encode() + up(1) + b"\r" + right(9) + CLEAR + '本")\r\n("本")\r\n> '.encode())
    finally:
        s.close()


CASES = [
    case_utf8_typed_at_the_prompt,
    case_pasted_long_lines,
    case_the_bell_only_past_the_longest_line,
    case_editing_across_the_wrap,
    case_history_recalls_a_wrapped_line_whole,
    case_a_resize_lays_the_line_out_again,
    case_lines_ended_by_line_feed,
    case_lines_ended_by_return_and_line_feed,
    case_paste_of_several_lines,
    case_paste_behind_a_long_computation,
    case_paste_holding_control_c,
    case_paste_whose_second_line_is_an_error,
    case_end_of_input_inside_an_expression,
]


def main():
    if len(sys.argv) != 2:
        print("usage: test_console_input.py KLYVE", file=sys.stderr)
        return 2
    terminal.KLYVE = os.path.abspath(sys.argv[1])
    passed = failed = 0
    for case in CASES:
        session = Session()
        try:
            case(session)
            passed += 1
            print("ok   %s" % case.__name__)
        except Exception as err:
            failed += 1
            print("FAIL %s: %s" % (case.__name__, err))
            if not isinstance(err, Failure):
                traceback.print_exc()
        finally:
            session.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
