#!/usr/bin/env python3
"""Every world SAVE writes comes back: RESTOREd in the same session, in a new
one, through a FIFO, and at start-up as klyve.wks.

Usage: test_roundtrip.py KLYVE [--gc-stress | --sanitized] [--worlds DIR] [--up-to BYTES]

Worlds of generated shapes (strings and vectors of many lengths, long and short
lists, symbols with property lists, closures and macros, classes and objects,
FIXNUMs and FLONUMs, shared, circular and deep structure) are grown in a
session until their images land on chosen sizes: for every power of two P from
32 KiB to 16 MiB, images of P - 1, P and P + 1 bytes whose node section ends
before P (the strings and vectors cross P), and images whose node section ends
at P - 1, P and P + 1 (the records cross P, and the data follows), or, where
the jumps over the gaps between records keep that end from landing to the
byte, within 40 bytes of it (the table shows where each landed). The powers
4 KiB to 16 KiB lie inside the node section of every image (the presets and
the built-ins alone fill 17 KB). These are the reader's first piece (64 KiB)
and the sizes it doubles through when it cannot know a file's size (a pipe or
a FIFO), and the writer's buffers.

Each image is SAVEd; RESTOREd in the same session and SAVEd again; RESTOREd in a
new session and SAVEd into a FIFO; RESTOREd from a FIFO in a new session and
SAVEd; and started from as klyve.wks and SAVEd. The canonical dump of each of
these images (image.py) must be the dump of the first.

Building is quadratic in the collect-always build, so worlds whose node section
lies past a limit (release: none; --gc-stress: 256 KiB; --sanitized: 1 MiB) are
built only by the release build, which leaves their images and dumps in DIR
(default: roundtrip-worlds beside the interpreter's build directory); the other
builds restore those (a release binary beside them makes them when they are
missing). The time taken is printed at the end.
"""

import os
import random
import select
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image as wks  # noqa: E402
import shapes  # noqa: E402

TIMEOUT = 300
BANNER = "KLYVE version 2.0.T9\n"
KiB = 1024
MiB = 1024 * KiB
POWERS = [1 << k for k in range(15, 25)]          # 32 KiB .. 16 MiB
# The node sections the other builds make themselves; past them they restore
# the release build's worlds.
GC_STRESS_NODES = 256 * KiB + 64
SANITIZED_NODES = 1 * MiB + 64
RECORDED = GC_STRESS_NODES
AROUND = (-1, 0, 1)
PROBE = "probe"
# Every SAVE after a RESTORE is typed alike: the same world then leaves the same
# image, and each image is dumped once.
SAVE_AGAIN = '(progn nil (save "%s"))' % PROBE


class Failure(Exception):
    pass


class Session:
    """An interpreter reading piped input, one form at a time."""

    def __init__(self, klyve, cwd):
        self.proc = subprocess.Popen([klyve], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, cwd=cwd)
        self.cwd = cwd
        self.pending = b""
        self.banner = self.answer()

    def answer(self):
        """The output up to the next prompt."""
        deadline = time.monotonic() + TIMEOUT
        fd = self.proc.stdout.fileno()
        while not self.pending.endswith(b"\n> "):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                raise Failure("no prompt; output %r" % self.pending[-300:])
            data = os.read(fd, 1 << 16)
            if not data:
                raise Failure("the session ended; output %r" % self.pending[-300:])
            self.pending += data
        text, self.pending = self.pending[:-2].decode("latin-1"), b""
        return text

    def send(self, form, expect=None):
        self.proc.stdin.write(form.encode("latin-1") + b"\n")
        self.proc.stdin.flush()
        got = self.answer()
        if expect is not None and got != expect:
            raise Failure("%s answered %r, expected %r" % (form[:80], got[-300:], expect))
        return got

    def close(self):
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        status = self.proc.wait(TIMEOUT)
        if status != 0:
            raise Failure("exit status %d; output %r" % (status, rest[-300:]))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def feed_fifo(path, data, errors):
    """Writes the image into the FIFO for one reader. The interpreter may open
    the file once to see that it can, and once more to read it: the bytes wait
    until the reader that stays has come."""
    try:
        for _ in range(50):
            fd = os.open(path, os.O_WRONLY)
            try:
                time.sleep(0.05)
                view = memoryview(data)
                while view:
                    view = view[os.write(fd, view):]
                return
            except BrokenPipeError:
                continue
            finally:
                os.close(fd)
        errors.append("no reader stayed on the FIFO")
    except OSError as err:
        errors.append(str(err))


def drain_fifo(path, into, errors):
    try:
        with open(path, "rb") as f:
            into.append(f.read())
    except OSError as err:
        errors.append(str(err))


class World:
    def __init__(self, name, path, node_end, size):
        self.name, self.path, self.node_end, self.size = name, path, node_end, size


def round_trips(klyve, world, scratch):
    """The images of the world after each way back, as (how, bytes)."""
    data = read(world.path)
    results = []
    # A new session: RESTORE, then SAVE into a FIFO that the harness reads.
    with tempfile.TemporaryDirectory(dir=scratch) as cwd:
        with open(os.path.join(cwd, "w.wks"), "wb") as f:
            f.write(data)
        os.mkfifo(os.path.join(cwd, PROBE + ".wks"))
        session = Session(klyve, cwd)
        session.send('(restore "w")', "[ returning to the top level ]\n")
        got, errors = [], []
        reader = threading.Thread(target=drain_fifo, args=(os.path.join(cwd, PROBE + ".wks"), got, errors))
        reader.start()
        session.send(SAVE_AGAIN, "T\n")
        reader.join(TIMEOUT)
        session.close()
        if errors or not got:
            raise Failure("the SAVE into a FIFO: %r" % errors)
        results.append(("restored in a new session, saved into a FIFO", got[0]))
    # A new session: RESTORE from a FIFO (its size unknown), then SAVE.
    with tempfile.TemporaryDirectory(dir=scratch) as cwd:
        os.mkfifo(os.path.join(cwd, "w.wks"))
        errors = []
        writer = threading.Thread(target=feed_fifo, args=(os.path.join(cwd, "w.wks"), data, errors))
        writer.start()
        session = Session(klyve, cwd)
        session.send('(restore "w")', "[ returning to the top level ]\n")
        writer.join(TIMEOUT)
        if errors:
            raise Failure("the FIFO: %r" % errors)
        session.send(SAVE_AGAIN, "T\n")
        results.append(("restored from a FIFO", read(os.path.join(cwd, PROBE + ".wks"))))
        session.close()
    # Start-up with the image as klyve.wks.
    with tempfile.TemporaryDirectory(dir=scratch) as cwd:
        with open(os.path.join(cwd, "klyve.wks"), "wb") as f:
            f.write(data)
        session = Session(klyve, cwd)
        if session.banner != BANNER:
            raise Failure("start-up said %r" % session.banner)
        session.send(SAVE_AGAIN, "T\n")
        results.append(("klyve.wks at start-up", read(os.path.join(cwd, PROBE + ".wks"))))
        session.close()
    return results


def predicted(residues):
    """The next of a sequence that has begun to repeat (the interpreter is
    deterministic: the same forms leave the same gaps), else the last."""
    for period in range(1, 13):
        if len(residues) >= 2 * period and residues[-period:] == residues[-2 * period:-period]:
            return residues[-period]
    return residues[-1]


class Grower:
    """A session whose world grows until its image lands on a size."""

    def __init__(self, klyve, cwd, kind):
        self.session = Session(klyve, cwd)
        self.cwd = cwd
        self.kind = kind
        self.rng = random.Random(kind)

    def probe(self, expr=None):
        """SAVEs the world, expr evaluated first in the same form: the forms a
        landing types all have one shape, so the history variables (which hold
        them) and the gaps they leave repeat."""
        self.session.send('(progn %s (save "%s"))' % (expr, PROBE) if expr else SAVE_AGAIN, "T\n")
        path = os.path.join(self.cwd, PROBE + ".wks")
        data = read(path)
        return path, wks.node_section_end(data), len(data)

    def land(self, target, measure, filler, budget=240, tolerance=0):
        """SAVEs until measure(node_end, size) == target. Between SAVEs the
        filler grows or shrinks in coarse steps, then its fine control is set
        from what the image holds besides it. When the budget is spent, the
        nearest image within tolerance bytes of the target is taken."""
        best = None
        best_path = os.path.join(self.cwd, "nearest.wks")
        residues = []
        d = None
        coarse_steps = 0
        fine_tries = 0
        while fine_tries < budget:
            if d is not None:
                forms = filler.coarse(d)
                coarse_steps = coarse_steps + 1 if forms else 0
                if coarse_steps > 12:
                    raise Failure("%s: the filler cannot bring the image to %d bytes (%d)" % (self.kind, target, got))
                if forms:
                    for form in forms:
                        self.session.send(form)
                    residues = []
                else:
                    fine_tries += 1
                    value, rest = divmod(target - predicted(residues), filler.unit)
                    if rest == 0 and filler.fits(value):
                        filler.value = value
                    elif len(residues) > 24:
                        # No phase of the pattern lands: another pattern.
                        filler.value += self.rng.choice((1, 2, 3)) * (1 if filler.value < 128 else -1)
                        residues = []
            path, node_end, size = self.probe(filler.expr())
            got = measure(node_end, size)
            if got == target:
                return path, node_end, size
            if abs(got - target) <= tolerance and (best is None or abs(got - target) < abs(best[0] - target)):
                os.rename(path, best_path)
                best = (got, node_end, size)
            residues.append(got - filler.unit * filler.value)
            d = target - got
        if best is not None:
            return best_path, best[1], best[2]
        raise Failure("%s: no image of %d bytes after %d tries (last %d)" % (self.kind, target, budget, got))


def check_world(klyve, world, scratch, expected_digest=None, already=None):
    """Every way back gives the world's dump; returns its digest."""
    first = wks.Image(read(world.path))
    digest = wks.dump(first)
    if expected_digest is not None and digest != expected_digest:
        raise Failure("%s: the image's dump is not the one recorded with it" % world.name)
    seen = dict(already or {})
    for how, data in round_trips(klyve, world, scratch):
        key = hash(data)
        if key not in seen:
            try:
                seen[key] = (wks.dump(wks.Image(data)), data)
            except wks.BadImage as err:
                raise Failure("%s, %s: not an image (%s)" % (world.name, how, err))
        if seen[key][0] != digest:
            raise Failure("%s, %s: the world differs: %s" % (
                world.name, how, wks.first_difference(first, wks.Image(seen[key][1]))))
    return digest


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    klyve = os.path.abspath(args[0])
    gc_stress = "--gc-stress" in args
    sanitized = "--sanitized" in args
    build_dir = os.path.dirname(klyve)
    worlds_dir = os.path.join(os.path.dirname(build_dir), "roundtrip-worlds")
    if "--worlds" in args:
        worlds_dir = os.path.abspath(args[args.index("--worlds") + 1])
    release = not gc_stress and not sanitized
    if "--up-to" in args:
        POWERS[:] = [p for p in POWERS if p <= int(args[args.index("--up-to") + 1])]
    node_limit = None if release else (GC_STRESS_NODES if gc_stress else SANITIZED_NODES)
    started = time.monotonic()
    table = []
    failures = []

    scratch_root = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(dir=scratch_root, prefix="klyve-roundtrip-") as scratch:
        for kind in ("data", "nodes"):
            try:
                failures += grow_and_check(klyve, kind, scratch, node_limit, release, worlds_dir, table)
            except Failure as err:
                failures.append("%s worlds: %s" % (kind, err))
        if not release:
            failures += check_release_worlds(klyve, scratch, node_limit, worlds_dir, table)

    print("%-8s %-10s %12s %12s %12s  %s" % ("world", "lands", "node bytes", "data bytes", "total", "how"))
    for name, lands, node_end, size, how in table:
        print("%-8s %-10s %12d %12d %12d  %s" % (name, lands, node_end, size - node_end, size, how))
    for failure in failures:
        print("FAIL", failure)
    build = "collect-always" if gc_stress else "sanitizer" if sanitized else "release"
    print("%d worlds, %d failures, %.1f s in the %s build" % (len(table), len(failures),
                                                              time.monotonic() - started, build))
    return 1 if failures else 0


def targets(kind):
    for p in POWERS:
        for e in AROUND:
            yield p, e, p + e


def grow_and_check(klyve, kind, scratch, node_limit, release, worlds_dir, table):
    """Grows one session's world through the sizes of its kind; checks each."""
    failures = []
    cwd = tempfile.mkdtemp(dir=scratch)
    grower = Grower(klyve, cwd, kind)
    world_text = shapes.World(seed=18 if kind == "data" else 81)
    filler = shapes.DataFiller() if kind == "data" else shapes.NodeFiller()
    for form in world_text.setup():
        grower.session.send(form)
    recorded = []
    taken = set()
    for p, e, target in targets(kind):
        if kind == "nodes" and node_limit is not None and target > node_limit:
            break
        name = "%s%+d" % (label(p), e)
        try:
            world = grow_to(grower, world_text, filler, kind, target, name, cwd)
        except Failure as err:
            failures.append("%s %s: %s" % (kind, name, err))
            continue
        if world is None or (kind == "nodes" and world.node_end in taken):
            print("note: %s %s: the world is already past it" % (kind, name))
            if world is not None:
                os.remove(world.path)
            continue
        taken.add(world.node_end)
        try:
            digest, seen = check_same_session(grower, world, scratch)
            check_world(klyve, world, scratch, digest, seen)
            table.append((world.name, kind, world.node_end, world.size, "built and restored"))
            if release and kind == "nodes" and world.node_end > RECORDED:
                recorded.append((world, digest))
        except Failure as err:
            failures.append("%s %s: %s" % (kind, name, err))
        finally:
            if not (release and kind == "nodes" and world.node_end > RECORDED):
                os.remove(world.path)
    grower.session.close()
    if release and kind == "nodes":
        keep_worlds(recorded, worlds_dir)
    return failures


def label(p):
    return "%dM" % (p // MiB) if p >= MiB else "%dK" % (p // KiB)


def grow_to(grower, text, filler, kind, target, name, cwd):
    """Grows the world until its image lands on target; the image, renamed."""
    s = grower.session
    _, node_end, size = grower.probe(filler.expr())
    # More shapes while they leave room; then the filler.
    while text.more_groups() and (size if kind == "data" else node_end) + \
            (text.next_group_size() if kind == "data" else text.next_group_nodes()) < target - 2 * KiB:
        for form in text.next_group():
            s.send(form)
        _, node_end, size = grower.probe(filler.expr())
    if node_end >= target if kind == "data" else node_end > target:
        return None
    if kind == "data":
        path, node_end, size = grower.land(target, lambda n, t: t, filler)
    else:
        # The node section's end is hit to the byte less surely (records are 9
        # bytes, the gaps' jumps 5): the nearest end within 40 bytes is taken
        # when the tries are spent. The table shows where each landed.
        path, node_end, size = grower.land(target, lambda n, t: n, filler,
                                           budget=60 if target < MiB else 30, tolerance=40)
    kept = os.path.join(cwd, "world-%s-%s.wks" % (kind, name))
    os.rename(path, kept)
    return World("%s-%s" % (kind[0], name), kept, node_end, size)


def check_same_session(grower, world, scratch):
    """RESTORE in the session that built the world, SAVE again: the same world.
    The session goes on growing from the restored world."""
    s = grower.session
    s.send('(restore "%s")' % os.path.basename(world.path)[:-4], "[ returning to the top level ]\n")
    first = wks.Image(read(world.path))
    digest = wks.dump(first)
    again = read(grower.probe()[0])
    try:
        again_image = wks.Image(again)
    except wks.BadImage as err:
        raise Failure("%s, restored in the same session: not an image (%s)" % (world.name, err))
    if wks.dump(again_image) != digest:
        raise Failure("%s, restored in the same session: the world differs: %s" % (
            world.name, wks.first_difference(first, again_image)))
    return digest, {hash(again): (digest, again)}


MANIFEST = "manifest.txt"


def keep_worlds(recorded, worlds_dir):
    """The release build's large worlds, for the other builds to restore."""
    os.makedirs(worlds_dir, exist_ok=True)
    for entry in os.listdir(worlds_dir):
        os.remove(os.path.join(worlds_dir, entry))
    lines = []
    for world, digest in recorded:
        target = os.path.join(worlds_dir, os.path.basename(world.path))
        os.rename(world.path, target) if same_device(world.path, worlds_dir) else copy(world.path, target)
        lines.append("%s %s %d %d %s" % (world.name, os.path.basename(target), world.node_end, world.size, digest))
    with open(os.path.join(worlds_dir, MANIFEST + ".new"), "w") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(os.path.join(worlds_dir, MANIFEST + ".new"), os.path.join(worlds_dir, MANIFEST))


def same_device(a, b):
    return os.stat(a).st_dev == os.stat(b).st_dev


def copy(source, target):
    with open(source, "rb") as f, open(target, "wb") as g:
        g.write(f.read())
    os.remove(source)


def check_release_worlds(klyve, scratch, node_limit, worlds_dir, table):
    """Restores the large worlds the release build made (making them first with
    the release binary beside this build when they are missing)."""
    manifest = os.path.join(worlds_dir, MANIFEST)
    if not os.path.exists(manifest):
        release_klyve = os.path.join(os.path.dirname(worlds_dir), "release", "klyve")
        if not os.path.exists(release_klyve):
            print("note: no release build's worlds in %s and no release binary: "
                  "the worlds whose node section is past %d bytes are left out" % (worlds_dir, node_limit))
            return []
        status = subprocess.run([sys.executable, os.path.abspath(__file__), release_klyve,
                                 "--worlds", worlds_dir], stdout=subprocess.DEVNULL).returncode
        if status != 0 or not os.path.exists(manifest):
            return ["the release binary could not make the large worlds"]
    failures = []
    with open(manifest) as f:
        entries = [line.split() for line in f if line.strip()]
    for name, file, node_end, size, digest in entries:
        node_end, size = int(node_end), int(size)
        if node_end <= node_limit:
            continue
        world = World(name, os.path.join(worlds_dir, file), node_end, size)
        try:
            check_world(klyve, world, scratch, digest)
            table.append((name, "nodes", node_end, size, "release image restored"))
        except (Failure, OSError) as err:
            failures.append("%s: %s" % (name, err))
    return failures


if __name__ == "__main__":
    sys.exit(main())
