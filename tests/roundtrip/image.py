"""Workspace images as the harness reads them, and the canonical dump of a world.

An image is a 4-byte header (the node offset of the ObarraySymbol), a node
section of 9-byte records and 5-byte jumps ended by a jump to offset 0, then
the elements of every vector and the text of every string, in record order.
All integers are little-endian; node offsets are 2 + 2 x the node's position,
0 is NIL, and the first 640 positions are the preset FIXNUMs -128..255 and the
CHARACTERs 0..255.

The dump walks the world from its Obarray: every interned symbol in Obarray
order (bucket by bucket, front to back) with its value, function and property
list. Every node other than a preset one gets a number at its first visit and
is shown by that number afterwards, so shared and circular structure shows as
such; interned symbols are numbered first, in Obarray order. A string shows as
its bytes, a FLONUM as its 64 bits, a SUBR by its table position, a vector, a
symbol, an object and a closure by their slots in order (a closure's name,
kind, parameter lists, body, environments and lambda list; an object's class
and variables). It is independent of where the nodes lie in the heap.
"""

import hashlib
import sys
import struct
from array import array

FREE, SUBR, FSUBR, CONS, SYMBOL, FIXNUM, FLONUM, STRING = 0, 1, 2, 3, 4, 5, 6, 7
OBJECT, FILE_STREAM, ARRAY, CLOSURE, CHARACTER, UNNAMED_STREAM = 8, 9, 10, 11, 12, 13
VECTOR_LAYOUT = (SYMBOL, OBJECT, ARRAY, CLOSURE)
PRESETS = 640
OBARRAY_SIZE = 199

# The top level's history variables hold the forms typed to make a SAVE and
# their values: they differ between two SAVEs of one world by nature.
HISTORY = (b"-", b"+", b"++", b"+++", b"*", b"**", b"***")


class BadImage(Exception):
    pass


def node_section_end(data):
    """The file position just past the terminator, found record by record
    (tags sit every 9 bytes between jumps, so each run is searched as a slice)."""
    at = 4
    size = len(data)
    while True:
        run = data[at:at + 9 * 8192:9]
        k = run.find(0)
        if k < 0:
            at += 9 * len(run)
            if at >= size:
                raise BadImage("no terminator")
            continue
        at += 9 * k
        if at + 5 > size:
            raise BadImage("cut inside a jump")
        offset = struct.unpack_from("<I", data, at + 1)[0]
        at += 5
        if offset == 0:
            return at


class Image:
    """The records of an image by node position: tag, first and second payload word."""

    def __init__(self, data):
        self.data = data
        self.header = struct.unpack_from("<I", data, 0)[0]
        tags, first, second, runs = bytearray(), array("I"), array("I"), []
        at, position = 4, 0
        size = len(data)
        while True:
            run = data[at:at + 9 * 8192:9]
            k = run.find(0)
            count = len(run) if k < 0 else k
            if count:
                runs.append((position, len(tags), count))
                chunk = data[at:at + 9 * count]
                tags += chunk[0::9]
                words = array("I", b"".join(chunk[k + 1:k + 9] for k in range(0, len(chunk), 9)))
                if words.itemsize != 4:
                    raise BadImage("no 32-bit array type")
                first += words[0::2]
                second += words[1::2]
                position += count
                at += 9 * count
            if k < 0:
                if at >= size:
                    raise BadImage("no terminator")
                continue
            if at + 5 > size:
                raise BadImage("cut inside a jump")
            offset = struct.unpack_from("<I", data, at + 1)[0]
            at += 5
            if offset == 0:
                break
            position = (offset - 2) // 2
        self.node_end = at
        if sys.byteorder != "little":
            first.byteswap()
            second.byteswap()
        # The record of each node position, -1 where none is.
        place = array("i", [-1]) * ((runs[-1][0] + runs[-1][2]) if runs else 0)
        for start, index, count in runs:
            place[start:start + count] = array("i", range(index, index + count))
        self.tags, self.first, self.second, self.place = tags, first, second, place
        # Where each record's elements or text lie in the data section.
        self.data_at = [0] * len(tags)
        for i, tag in enumerate(tags):
            if tag in VECTOR_LAYOUT:
                self.data_at[i] = at
                at += 4 * self.short(i)
            elif tag == STRING:
                self.data_at[i] = at
                at += self.short(i)
        if at != size:
            raise BadImage("the data section holds %d bytes, the records own %d" % (size - self.node_end, at - self.node_end))
        self.size = size

    def short(self, i):
        v = self.first[i] & 0xFFFF
        return v - 0x10000 if v & 0x8000 else v

    def record(self, offset):
        position = (offset - 2) // 2
        i = self.place[position] if 0 <= position < len(self.place) else -1
        if offset % 2 or i < 0:
            raise BadImage("offset %d names no record" % offset)
        return i

    def elements(self, i):
        at = self.data_at[i]
        n = self.short(i)
        return struct.unpack_from("<%dI" % n, self.data, at) if n > 0 else ()

    def text(self, i):
        at = self.data_at[i]
        return self.data[at:at + self.short(i)]

    def bucket_symbols(self):
        """The interned symbols, in Obarray order, as record indexes."""
        obarray_symbol = self.record(self.header)
        table = self.record(self.elements(obarray_symbol)[0])
        symbols = []
        for cell in self.elements(table):
            while cell:
                i = self.record(cell)
                symbols.append(self.record(self.first[i]))
                cell = self.second[i]
        return symbols


def dump(image, chunk_lines=None):
    """The canonical dump as a digest; with chunk_lines (a list), its lines too."""
    digest = hashlib.sha256()
    lines = []
    numbers = {}
    interned = image.bucket_symbols()
    for i in interned:
        numbers[i] = len(numbers) + 1

    def flush():
        digest.update("\n".join(lines).encode("latin-1"))
        digest.update(b"\n")
        if chunk_lines is not None:
            chunk_lines.extend(lines)
        lines.clear()

    def show(offset, stack):
        """One line for the node, pushing what it holds (shown after it, in order)."""
        if offset == 0:
            return "nil"
        position = (offset - 2) // 2
        if position < PRESETS:
            return "fixnum %d" % (position - 128) if position < 384 else "char %d" % (position - 384)
        i = image.record(offset)
        if i in numbers:
            return "@%d" % numbers[i]
        numbers[i] = len(numbers) + 1
        n = numbers[i]
        tag = image.tags[i]
        if tag in (CONS, UNNAMED_STREAM):
            stack.append(image.second[i])
            stack.append(image.first[i])
            return "#%d %s" % (n, "cons" if tag == CONS else "string-stream")
        if tag in VECTOR_LAYOUT:
            elements = image.elements(i)
            stack.extend(reversed(elements))
            kind = {SYMBOL: "symbol", OBJECT: "object", ARRAY: "array", CLOSURE: "closure"}[tag]
            return "#%d %s %d" % (n, kind, len(elements))
        if tag == STRING:
            return "#%d string %s" % (n, image.text(i).hex())
        if tag == FIXNUM:
            return "#%d fixnum %d" % (n, struct.unpack("<i", struct.pack("<I", image.first[i]))[0])
        if tag == FLONUM:
            return "#%d flonum %08x%08x" % (n, image.second[i], image.first[i])
        if tag in (SUBR, FSUBR):
            return "#%d %s %d" % (n, "subr" if tag == SUBR else "fsubr", image.second[i] & 0xFFFF)
        if tag == CHARACTER:
            return "#%d char %d" % (n, image.first[i] & 0xFFFF)
        if tag == FILE_STREAM:
            return "#%d file-stream %d" % (n, image.second[i] & 0xFFFF)
        raise BadImage("record tag %d" % tag)

    def walk(offsets):
        stack = list(reversed(offsets))
        while stack:
            lines.append(show(stack.pop(), stack))
            if len(lines) >= 65536:
                flush()

    for i in interned:
        value, function, plist, pname = image.elements(i)
        name = image.text(image.record(pname)) if pname else b""
        lines.append("symbol @%d %s" % (numbers[i], name.hex()))
        if name.rstrip(b"\0") in HISTORY:
            walk([function, plist])
        else:
            walk([value, function, plist])
    flush()
    return digest.hexdigest()


def first_difference(a, b):
    """The first line where the dumps of two images differ, with its neighbours."""
    lines_a, lines_b = [], []
    dump(a, lines_a)
    dump(b, lines_b)
    for k, (x, y) in enumerate(zip(lines_a, lines_b)):
        if x != y:
            return "line %d: %r against %r (after %r)" % (k, x, y, lines_a[max(0, k - 3):k])
    return "the dumps have %d and %d lines" % (len(lines_a), len(lines_b))
