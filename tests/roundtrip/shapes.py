"""The Lisp text that builds the round-trip test's worlds, from a seeded generator.

A world is made of groups of shapes, added one after another while the image
has room for them, and of two fillers that bring its image to an exact size:
strings and vectors in the data section (rt-data, and the string rt-pad whose
length is set to the byte), and conses in the node section (rt-more-nodes,
copies of a template list of 256 conses, and rt-nodes, a copy of a tail of it
whose length is set to the record).
Every form prints a short answer (NIL, a name, T): nothing large is printed.
"""

import random


def lisp_string(rng, length):
    """A string literal of that many random bytes (none NUL, CR or control-Z)."""
    out = ['"']
    for _ in range(length):
        c = rng.choice(BYTES)
        out.append("\\" + c if c in '"\\' else c)
    out.append('"')
    return "".join(out)


BYTES = [chr(c) for c in range(1, 256) if c not in (13, 26)]


def fixnum(rng):
    return str(rng.choice([rng.randint(-128, 255), rng.randint(256, 100000), rng.randint(-2 ** 31, 2 ** 31 - 1)]))


def flonum(rng):
    x = rng.choice([rng.uniform(-1e6, 1e6), rng.uniform(-1, 1) * 10 ** rng.randint(-300, 300),
                    float(rng.randint(-1000, 1000)), 0.5, -0.0])
    text = repr(x)
    return text if ("." in text or "e" in text) else text + ".0"


def atom(rng, depth=0):
    kind = rng.randrange(8)
    if kind == 0:
        return fixnum(rng)
    if kind == 1:
        return flonum(rng)
    if kind == 2:
        return lisp_string(rng, rng.randint(0, 24))
    if kind == 3:
        return "#\\%s" % rng.choice("abcxyzABC019")
    if kind == 4:
        return "'rt-sym-%d" % rng.randrange(40)
    if kind == 5 and depth < 3:
        return "(list %s)" % " ".join(atom(rng, depth + 1) for _ in range(rng.randint(0, 5)))
    if kind == 6 and depth < 3:
        return "(vector %s)" % " ".join(atom(rng, depth + 1) for _ in range(rng.randint(0, 6)))
    return "nil"


def small_group(rng):
    """One of each kind of shape."""
    strings = " ".join(lisp_string(rng, n) for n in (0, 1, 2, 7, 40))
    return [
        "(null (setq rt-strings (list %s)))" % strings,
        "(null (setq rt-vec (vector 1 -1 1000 -100000 2147483647 -2147483648 1.5 -0.0 1e300 1e-300"
        " 3.14159 #\\a \"s\" 'rt-sym-0 nil (make-array 0))))",
        "(null (setq rt-list '(1 (2 (3 (4))) \"x\" #\\b 2.5 (a . b))))",
        "(null (progn (putprop 'rt-p 'red 'color) (putprop 'rt-p '(1 2) 'numbers)))",
        "(defun rt-f (a &optional (b 2 b-p) &rest r &key c ((:d dd) 4) &aux (e (+ a b)))"
        " (list a b b-p r c dd e))",
        "(defmacro rt-m (x &rest body) `(let ((,x 1)) ,@body))",
        "(null (setq rt-counter (let ((n 0)) (lambda () (setq n (+ n 1))))))",
        "(null (funcall rt-counter))",
        "(null (setq rt-point (send class :new '(x y) '(made))))",
        "(null (send rt-point :answer :isnew '(a b) '((setq x a y b) self)))",
        "(null (setq rt-p1 (send rt-point :new 3 4.5)))",
        "(null (progn (setq rt-cycle (list 1 2 3)) (rplacd (cddr rt-cycle) rt-cycle)))",
        "(null (setq rt-shared (list \"shared\") rt-shared2 (cons rt-shared rt-shared)))",
        "(null (progn (setq rt-vself (vector 1 2)) (setf (aref rt-vself 0) rt-vself)))",
        "(null (progn (setq rt-out (make-string-output-stream)) (princ \"pending\" rt-out)))",
        "(null (progn (setq rt-gensym (gensym)) (putprop rt-gensym 'v 'p) (set rt-gensym rt-vec)))",
        "(null (setq rt-big-numbers (list 256 -129 123456789 -2147483648 0.1 -1.5e-10)))",
    ]


def rich_group(rng):
    """Many of each: strings and vectors of many lengths, symbols with property
    lists, closures and macros, classes and objects, numbers, shared, circular
    and deep structure."""
    forms = []
    lengths = [rng.randint(0, 60) for _ in range(80)] + [rng.randint(60, 400) for _ in range(25)] + \
              [rng.randint(400, 3000) for _ in range(3)]
    rng.shuffle(lengths)
    for k in range(0, len(lengths), 12):
        forms.append("(null (setq rt-texts-%d (list %s)))" % (
            k // 12, " ".join(lisp_string(rng, n) for n in lengths[k:k + 12])))
    for k in range(6):
        forms.append("(null (setq rt-vectors-%d (list %s)))" % (
            k, " ".join("(vector %s)" % " ".join(atom(rng) for _ in range(rng.randint(0, 12)))
                        for _ in range(6))))
    forms.append("(null (setq rt-arrays (list %s)))" % " ".join(
        "(make-array %d)" % n for n in (0, 1, 2, 3, 17, 100, 255, 256, 1000, 4095)))
    for k in range(40):
        props = " ".join("(putprop 'rt-sym-%d %s 'rt-ind-%d)" % (k, atom(rng), j) for j in range(rng.randint(0, 4)))
        forms.append("(null (progn (setq rt-sym-%d %s) %s))" % (k, atom(rng), props))
    forms.append("(null (progn (setq rt-long nil) (dotimes (i 1500) (setq rt-long (cons (if (evenp i) (* i 1000) (* i 0.5)) rt-long)))))")
    forms.append("(null (setq rt-short-lists (list %s)))" % " ".join(
        "(list %s)" % " ".join(atom(rng) for _ in range(rng.randint(0, 4))) for _ in range(20)))
    forms += [
        "(defun rt-g (x &optional y &rest z) (if x (cons y z) 'none))",
        "(defun rt-h (&key (from 0) (to 10 to-p)) (list from to to-p))",
        "(defun rt-k (n) (labels ((walk (m acc) (if (= m 0) acc (walk (- m 1) (cons m acc))))) (walk n nil)))",
        "(defmacro rt-while (test &rest body) `(loop (unless ,test (return)) ,@body))",
        "(defmacro rt-twice (form) `(progn ,form ,form))",
        "(null (setq rt-adders (let ((base 10)) (list (lambda (x) (+ x base)) (lambda (x) (setq base x))))))",
        "(null (setq rt-flet (flet ((sq (x) (* x x))) (function sq))))",
        "(null (setq rt-closures (let ((a 1) (b \"two\")) (let ((c (list a b))) "
        "(list (lambda () a) (lambda () c) (function (lambda (&aux (d c)) d)))))))",
        "(null (setq rt-shape (send class :new '(name sides) '(count total) )))",
        "(null (send rt-shape :answer :isnew '(n s) '((setq name n sides s) self)))",
        "(null (send rt-shape :answer :area '() '((* sides sides))))",
        "(null (setq rt-square (send class :new '(colour) nil rt-shape)))",
        "(null (send rt-square :answer :isnew '(c) '((send-super :isnew \"square\" 4) (setq colour c) self)))",
    ]
    objects = []
    for k in range(20):
        objects.append("(send rt-shape :new %s %s)" % (lisp_string(rng, rng.randint(0, 10)), fixnum(rng)))
    forms.append("(null (setq rt-objects (list %s (send rt-square :new 'red))))" % " ".join(objects))
    forms.append("(null (setq rt-object-ring (let ((v (make-array 3))) (dotimes (i 3) "
                 "(setf (aref v i) (nth i rt-objects))) (list v (send (car rt-objects) :class)))))")
    forms.append("(null (progn (setq rt-numbers (list %s))))" % " ".join(
        fixnum(rng) if rng.random() < 0.5 else flonum(rng) for _ in range(60)))
    forms.append("(null (progn (setq rt-ring (list 'a 'b 'c 'd)) (rplacd (last rt-ring) (cdr rt-ring))))")
    forms.append("(null (progn (setq rt-grid (make-array 8)) (dotimes (i 8) (setf (aref rt-grid i) "
                 "(if (evenp i) rt-grid (list i rt-grid))))))")
    forms.append("(null (progn (setq rt-deep nil) (dotimes (i 2500) (setq rt-deep (cons rt-deep (rem i 7))))))")
    forms.append("(null (progn (setq rt-deep-vector nil) (dotimes (i 400) (setq rt-deep-vector (vector (rem i 200) rt-deep-vector)))))")
    forms.append("(null (setq rt-shared-vector (let ((s (vector 1 2))) (list s s (vector s s)))))")
    forms.append("(null (progn (setq rt-in (make-string-input-stream \"read me later\")) (read-char rt-in)))")
    return forms


class World:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.groups = [small_group(self.rng), rich_group(self.rng)]
        # Rough sizes of each group's image (total, node section), measured.
        self.sizes = [(4600, 3200), (125000, 95000)]

    def setup(self):
        base = '"%s"' % "".join(self.rng.choice([c for c in BYTES if c not in '"\\']) for _ in range(1000))
        return [
            "(null (setq rt-base %s))" % base,
            "(null (setq rt-data nil rt-pad \"\" rt-nodes nil rt-more-nodes nil rt-tpl nil))",
        ]

    def more_groups(self):
        return bool(self.groups)

    def next_group_size(self):
        return self.sizes[0][0]

    def next_group_nodes(self):
        return self.sizes[0][1]

    def next_group(self):
        self.sizes.pop(0)
        return self.groups.pop(0)


class DataFiller:
    """The data section's filler: rt-data, a list of strings of 32001 and 16001
    bytes and vectors of 8000 elements, and rt-pad, a string whose length is
    the fine control (a step changes the image by one byte)."""
    unit = 1

    def __init__(self):
        self.value = 0

    def coarse(self, d):
        copies = lambda n: "(strcat %s)" % " ".join(["rt-base"] * n)
        if d > 40000:
            return ["(null (dotimes (i %d) (setq rt-data (cons (if (evenp i) %s (make-array 8000)) rt-data))))"
                    % (max(1, (d - 20000) // 32020), copies(32))]
        if self.value + d > 32000:
            return ["(null (setq rt-data (cons %s rt-data)))" % copies(16)]
        if self.value + d < 0:
            return ["(null (setq rt-data (cdr rt-data)))"]
        return None

    def fits(self, value):
        return 0 <= value <= 32000

    def expr(self):
        return "(setq rt-pad (subseq (strcat %s) 0 %d))" % (" ".join(["rt-base"] * 32), self.value)


class NodeFiller:
    """The node section's filler: rt-more-nodes, copies of the 256 conses of
    rt-tpl, and rt-nodes, a fresh copy of a tail of rt-tpl whose length is the
    fine control (a step changes the node section by one record)."""
    unit = 9

    def __init__(self):
        self.value = 0
        self.made = False

    def coarse(self, d):
        if not self.made:
            self.made = True
            return ["(null (dotimes (i 256) (setq rt-tpl (cons (rem i 97) rt-tpl))))"]
        n = self.value + d // 9
        if n > 256:
            more, rest = divmod(n - 128, 256)
            forms = []
            if more:
                forms.append("(null (dotimes (i %d) (setq rt-more-nodes (append rt-tpl rt-more-nodes))))" % more)
            if rest:
                forms.append("(null (setq rt-more-nodes (append (nthcdr %d rt-tpl) rt-more-nodes)))" % (256 - rest))
            return forms
        if n < 0:
            return ["(null (setq rt-more-nodes (nthcdr %d rt-more-nodes)))" % (-n + 64)]
        return None

    def fits(self, value):
        return 0 <= value <= 256

    def expr(self):
        if not self.made:
            return "(setq rt-nodes nil)"
        return "(setq rt-nodes (append (nthcdr %d rt-tpl) nil))" % (256 - self.value)
