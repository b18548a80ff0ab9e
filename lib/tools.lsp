;;; tools.lsp: the tools users reach for, written in KLYVE itself.
;;;
;;; Load it once per session:   klyve PREFIX/share/klyve/tools.lsp prog.lsp
;;; or by this line in a directory's init.lsp:
;;;   (load "/usr/local/share/klyve/tools.lsp" :verbose nil)
;;;
;;; The build appends to this file the one-line summaries of the built-ins,
;;; taken from the reference (doc/reference.md), for DOCUMENTATION. This copy
;;; works without them: DOCUMENTATION then knows only doc strings.
;;;
;;; Names beginning with % are the library's own helpers.

;;; Places: PUSH, POP, INCF, DECF. The place's subforms are evaluated twice.

(defmacro push (item place)
  "(push item place): puts item in front of the list in place; gives the new list."
  `(setf ,place (cons ,item ,place)))

(defmacro pop (place)
  "(pop place): removes the first element of the list in place and gives it."
  `(prog1 (car ,place) (setf ,place (cdr ,place))))

(defmacro incf (place &optional (delta 1))
  "(incf place [delta]): adds delta (1) to the number in place; gives the new value."
  `(setf ,place (+ ,place ,delta)))

(defmacro decf (place &optional (delta 1))
  "(decf place [delta]): subtracts delta (1) from the number in place; gives the new value."
  `(setf ,place (- ,place ,delta)))

;;; Lists.

(defun remove-if (test list)
  "(remove-if test list): a new list of the elements for which test is false."
  (let ((kept nil))
    (dolist (x list (reverse kept))
      (unless (funcall test x) (push x kept)))))

(defun remove-if-not (test list)
  "(remove-if-not test list): a new list of the elements for which test is true."
  (let ((kept nil))
    (dolist (x list (reverse kept))
      (when (funcall test x) (push x kept)))))

(defun mapcan (function list &rest more)
  "(mapcan function list ...): the lists that function gives for the elements, joined by NCONC."
  (apply #'nconc (apply #'mapcar (cons function (cons list more)))))

(defun %some-empty (lists)
  (dolist (l lists nil)
    (unless (consp l) (return t))))

(defun every (test list &rest more)
  "(every test list ...): T when test is true for all elements (taken in turn from the lists)."
  (let ((lists (cons list more)))
    (loop
      (if (%some-empty lists) (return t))
      (unless (apply test (mapcar #'car lists)) (return nil))
      (setq lists (mapcar #'cdr lists)))))

(defun some (test list &rest more)
  "(some test list ...): the first true value of test on the elements, or NIL."
  (let ((lists (cons list more)) (value nil))
    (loop
      (if (%some-empty lists) (return nil))
      (if (setq value (apply test (mapcar #'car lists))) (return value))
      (setq lists (mapcar #'cdr lists)))))

;;; SORT: a merge sort on a fresh copy of the list, so it is stable and
;;; leaves its argument alone. The copy is cut and merged in place.

(defun %before (x y predicate key)
  (if key
      (funcall predicate (funcall key x) (funcall key y))
      (funcall predicate x y)))

(defun %cut-in-half (list)
  (let ((slow list) (fast (cdr list)))
    (loop
      (if (or (null fast) (null (cdr fast))) (return nil))
      (setq slow (cdr slow) fast (cddr fast)))
    (prog1 (cdr slow) (rplacd slow nil))))

(defun %merge (a b predicate key)
  ;; An element of b goes first only when it is strictly before: stability.
  (let* ((head (list nil)) (tail head))
    (loop
      (cond ((null a) (rplacd tail b) (return (cdr head)))
            ((null b) (rplacd tail a) (return (cdr head)))
            ((%before (car b) (car a) predicate key)
             (rplacd tail b) (setq tail b b (cdr b)))
            (t (rplacd tail a) (setq tail a a (cdr a)))))))

(defun %merge-sort (list predicate key)
  (if (or (null list) (null (cdr list)))
      list
      (let ((second-half (%cut-in-half list)))
        (%merge (%merge-sort list predicate key)
                (%merge-sort second-half predicate key)
                predicate key))))

(defun sort (list predicate &key key)
  "(sort list predicate [:key f]): a new list of the elements in order; stable."
  (%merge-sort (append list nil) predicate key))

;;; FORMAT with the directives ~A ~S ~D ~B ~O ~X ~C ~% ~~ and ~ at a line end.

(defun %upcase-char (c)
  (let ((code (char-int c)))
    (if (and (>= code 97) (<= code 122)) (int-char (- code 32)) c)))

(defun %print-in-base (n base out)
  ;; *INTEGER-FORMAT* is global: PROGV changes it for the one print.
  (cond ((not (integerp n)) (princ n out))
        ((= base 8) (progv '(*integer-format*) '("%lo") (princ n out)))
        ((= base 16) (progv '(*integer-format*) '("%lX") (princ n out)))
        ((= base 10) (progv '(*integer-format*) '("%ld") (princ n out)))
        (t (if (minusp n) (progn (write-char #\- out) (setq n (- n))))
           (let ((digits nil))
             (loop
               (push (int-char (+ 48 (rem n 2))) digits)
               (setq n (/ n 2))
               (if (zerop n) (return nil)))
             (dolist (d digits) (write-char d out))))))

(defun %format (out control args)
  (let ((i 0) (n (length control)) (c nil))
    (loop
      (if (>= i n) (return args))
      (setq c (char control i))
      (cond ((not (eql c #\~)) (write-char c out))
            ((>= (1+ i) n) (error "format directive missing after ~" control))
            (t
             (setq i (1+ i))
             (setq c (%upcase-char (char control i)))
             (cond ((eql c #\%) (terpri out))
                   ((eql c #\~) (write-char #\~ out))
                   ((eql c #\Newline)
                    (loop
                      (if (or (>= (1+ i) n)
                              (not (member (char-int (char control (1+ i))) '(32 9))))
                          (return nil))
                      (setq i (1+ i))))
                   ((null (member c '(#\A #\S #\D #\B #\O #\X #\C)))
                    (error "unknown format directive" (int-char (char-int c))))
                   ((null args) (error "too few arguments for format" control))
                   ((eql c #\A) (princ (pop args) out))
                   ((eql c #\S) (prin1 (pop args) out))
                   ((eql c #\D) (%print-in-base (pop args) 10 out))
                   ((eql c #\B) (%print-in-base (pop args) 2 out))
                   ((eql c #\O) (%print-in-base (pop args) 8 out))
                   ((eql c #\X) (%print-in-base (pop args) 16 out))
                   ((eql c #\C) (write-char (pop args) out)))))
      (setq i (1+ i)))))

(defun format (destination control &rest args)
  "(format destination control arg ...): prints the args by control to T, a stream, or NIL: a string."
  (let ((out (cond ((eq destination t) *standard-output*)
                   ((null destination) (make-string-output-stream))
                   ((streamp destination) destination)
                   (t (error "bad format destination" destination)))))
    (%format out control args)
    (if destination nil (get-output-stream-string out))))

;;; Finding out: HELP, APROPOS, APROPOS-LIST, DOCUMENTATION.

(defun %set-doc (name &rest parts)
  ;; The generated summaries arrive in pieces shorter than a string literal may be.
  (putprop (intern name) (apply #'strcat parts) '%documentation))

(defun %doc-string (closure)
  (let ((body (cddr (get-lambda-expression closure))))
    (if (and (stringp (car body)) (cdr body)) (car body))))

(defun documentation (symbol &optional kind)
  "(documentation symbol): the one-line summary of a built-in or the doc string of a function."
  (let ((f (and (fboundp symbol) (symbol-function symbol))))
    (if (eq (type-of f) 'closure)
        (%doc-string f)
        (get symbol '%documentation))))

(defun %contains (name part)
  (let ((n (length name)) (m (length part)) (i 0))
    (loop
      (if (> (+ i m) n) (return nil))
      (if (string-equal part name :start2 i :end2 (+ i m)) (return t))
      (setq i (1+ i)))))

(defun apropos-list (text)
  "(apropos-list text): the symbols whose names hold text (a string or symbol), in order."
  ;; The buckets are walked by their tails: the symbol *UNBOUND* is in one,
  ;; and a variable bound to it would count as unbound. It is left out.
  (let ((part (string text)) (found nil))
    (dotimes (bucket (length *obarray*))
      (do ((tail (aref *obarray* bucket) (cdr tail))) ((null tail))
        (if (and (not (eq (car tail) '*unbound*))
                 (%contains (symbol-name (car tail)) part))
            (push (car tail) found))))
    (sort found #'string< :key #'symbol-name)))

(defun %kind-of (s)
  (let ((f (and (fboundp s) (symbol-function s))))
    (cond ((null f) (if (and (boundp s) (not (eq (symbol-value s) s))) "variable"))
          ((eq (type-of f) 'subr) "built-in function")
          ((eq (type-of f) 'fsubr) "special form")
          ((eq (type-of f) 'closure)
           (if (eq (car (get-lambda-expression f)) 'macro) "macro" "function"))
          (t "function"))))

(defun apropos (text)
  "(apropos text): prints the symbols whose names hold text, and what each one is."
  (dolist (s (apropos-list text))
    (prin1 s)
    (let ((kind (%kind-of s)))
      (when kind (princ " (") (princ kind) (princ ")")))
    (terpri)))

(defun help (&optional topic)
  "(help [symbol]): the keys, the break-loop commands and where to read more; or a symbol's summary."
  (if topic
      (progn (prin1 topic) (princ ": ")
             (princ (or (documentation topic) "no documentation")) (terpri))
      (dolist (line '("KLYVE: type an expression at the prompt; its value is printed."
                      "Keys: Return ends a line, Backspace erases, Up/Down recall earlier lines."
                      "  Nothing printed after Return? A list is still open: type ), or Control-C."
                      "  Control-C abandons the computation or line: back to the top level."
                      "  Control-B (while computing) opens a break loop."
                      "  Control-T (while computing) prints free nodes, collections, bytes."
                      "  Control-Z, or Control-D on an empty line, ends input."
                      "Break loop (prompt 1>), opened by errors when *BREAKENABLE* is T:"
                      "  (continue) or Control-P goes on after a continuable error or BREAK;"
                      "  (clean-up) or Control-G goes back one level; (top-level) to the top."
                      "  (baktrace) shows the forms being evaluated."
                      "Library: (apropos \"text\"), (documentation 'name), (help 'name),"
                      "  (trace f), (untrace f), (step form), push, pop, incf, decf, sort,"
                      "  remove-if, remove-if-not, mapcan, every, some, format."
                      "More: man klyve; the reference, tutorial and library pages are in"
                      "  /usr/local/share/doc/klyve (in the sources: doc/)."
                      "  Leave with (exit)."))
        (princ line) (terpri))))

;;; Debugging: TRACE, UNTRACE and STEP.

(defun %trace (names)
  (dolist (name names *tracelist*)
    (unless (member name *tracelist*) (push name *tracelist*))))

(defmacro trace (&rest names)
  "(trace name ...): traces the calls of the named functions; gives the names traced."
  `(%trace ',names))

(defun %untrace (names)
  (if names
      (dolist (name names *tracelist*)
        (setq *tracelist* (remove name *tracelist*)))
      (setq *tracelist* nil)))

(defmacro untrace (&rest names)
  "(untrace [name ...]): stops tracing the named functions, or all of them."
  `(%untrace ',names))

(setq %step-depth 0)

(defun %step-indent ()
  (dotimes (i %step-depth) (princ "  " *trace-output*)))

(defun %step-hook (form env)
  ;; Called for every evaluation inside STEP; atoms are evaluated quietly.
  (if (consp form)
      (let ((value nil))
        (%step-indent) (prin1 form *trace-output*) (terpri *trace-output*)
        (incf %step-depth)
        (unwind-protect
            (setq value (evalhook form #'%step-hook nil env))
          (decf %step-depth))
        (%step-indent) (princ "=> " *trace-output*) (prin1 value *trace-output*)
        (terpri *trace-output*)
        value)
      (evalhook form nil nil env)))

(defmacro step (form)
  "(step form): evaluates form, printing each subform as it starts and its value as it ends."
  `(progn (setq %step-depth 0)
          (progv '(*evalhook*) (list #'%step-hook) ,form)))
