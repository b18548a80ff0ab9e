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

;;; FORMAT with the directives ~A ~S ~D ~B ~O ~X ~F ~E ~C ~% ~~ and ~ at a
;;; line end. A directive may take parameters before its letter, separated by
;;; commas: a number, 'c for a character, V for the next argument, # for the
;;; number of arguments left; then the modifiers : and @.

(defun %upcase-char (c)
  (let ((code (char-int c)))
    (if (and (>= code 97) (<= code 122)) (int-char (- code 32)) c)))

(defun %digit-value (c)
  (let ((code (char-int c)))
    (if (and (>= code 48) (<= code 57)) (- code 48))))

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

(defun %text-of (printer x)
  (let ((s (make-string-output-stream)))
    (funcall printer x s)
    (get-output-stream-string s)))

(defun %decimal (n)
  (%text-of (lambda (n s) (%print-in-base n 10 s)) n))

(defun %float-text (x c-format)
  ;; The printer formats floats by *FLOAT-FORMAT*, a C format.
  (let ((s (make-string-output-stream)))
    (progv '(*float-format*) (list c-format) (princ x s))
    (get-output-stream-string s)))

(defun %repeat (c count)
  (let ((s (make-string-output-stream)))
    (dotimes (i count) (write-char c s))
    (get-output-stream-string s)))

(defun %position (c text)
  (let ((n (length text)) (i 0))
    (loop
      (if (>= i n) (return nil))
      (if (eql (char text i) c) (return i))
      (setq i (1+ i)))))

;; The parameters of one directive, from position i of control: gives
;; (parameters position arguments-left), a parameter left out being NIL.
(defun %format-params (control i args)
  (let ((n (length control)) (params nil) (c nil) (value nil) (sign 1) (seen nil))
    (loop
      (if (>= i n) (error "format directive missing after ~" control))
      (setq c (char control i) value nil seen nil)
      (cond ((eql c #\')
             (if (>= (1+ i) n) (error "format directive missing after ~" control))
             (setq value (char control (1+ i)) seen t i (+ i 2)))
            ((or (eql c #\v) (eql c #\V))
             (if (null args) (error "too few arguments for format" control))
             (setq value (pop args) seen t i (1+ i)))
            ((eql c #\#) (setq value (length args) seen t i (1+ i)))
            ((or (%digit-value c) (eql c #\-) (eql c #\+))
             (setq sign (if (eql c #\-) -1 1) value 0)
             (if (not (%digit-value c)) (setq i (1+ i)))
             (loop
               (if (or (>= i n) (null (%digit-value (char control i)))) (return nil))
               (setq value (+ (* value 10) (%digit-value (char control i))) i (1+ i)))
             (setq value (* sign value) seen t)))
      (if (and (< i n) (eql (char control i) #\,))
          (setq params (cons value params) i (1+ i))
          (return (list (reverse (if (or seen params) (cons value params) params)) i args))))))

(defun %param (params k)
  (if params (nth k params)))

(defun %count-param (params k default)
  (let ((p (%param params k)))
    (cond ((null p) default)
          ((and (integerp p) (>= p 0)) p)
          (t (error "bad format parameter" p)))))

(defun %char-param (params k default)
  (let ((p (%param params k)))
    (cond ((null p) default)
          ((charp p) p)
          (t (error "bad format parameter" p)))))

(defun %pad (out text mincol padchar on-left &optional (colinc 1) (minpad 0))
  ;; At least minpad pad characters, then colinc more at a time up to mincol.
  (let ((pad minpad) (n (length text)))
    (if (< colinc 1) (setq colinc 1))
    (loop (if (>= (+ n pad) mincol) (return nil)) (setq pad (+ pad colinc)))
    (if on-left (dotimes (i pad) (write-char padchar out)))
    (princ text out)
    (if (not on-left) (dotimes (i pad) (write-char padchar out)))))

(defun %format-text (out arg printer params colon at)
  (%pad out (if (and colon (null arg)) "()" (%text-of printer arg))
        (%count-param params 0 0) (%char-param params 3 #\Space) at
        (%count-param params 1 1) (%count-param params 2 0)))

(defun %group-digits (digits commachar interval)
  ;; "1234567" -> "1,234,567"
  (let ((s (make-string-output-stream)) (n (length digits)))
    (dotimes (i n)
      (if (and (> i 0) (zerop (rem (- n i) interval))) (write-char commachar s))
      (write-char (char digits i) s))
    (get-output-stream-string s)))

(defun %format-integer (out arg base params colon at)
  (let ((mincol (%count-param params 0 0)) (padchar (%char-param params 1 #\Space)))
    (if (not (integerp arg))
        (%pad out (%text-of #'princ arg) mincol padchar t)
        (let* ((text (%text-of (lambda (n s) (%print-in-base n base s)) arg))
               (sign (if (eql (char text 0) #\-) "-" (if at "+" "")))
               (digits (if (eql (char text 0) #\-) (subseq text 1) text)))
          (if colon
              (setq digits (%group-digits digits (%char-param params 2 #\,)
                                          (max 1 (%count-param params 3 3)))))
          (%pad out (strcat sign digits) mincol padchar t)))))

(defun %finite (x) (= (- x x) 0.0))

;; "%.de" of x >= 0, taken apart: (text digits exponent), the digits without
;; the point, x being d.ddd times ten to the exponent.
(defun %exponent-parts (x d)
  (let* ((text (%float-text x (strcat "%." (%decimal d) "e")))
         (e (%position #\e text)) (exponent 0) (sign 1))
    (do ((i (1+ e) (1+ i))) ((>= i (length text)))
      (if (eql (char text i) #\-) (setq sign -1))
      (if (%digit-value (char text i))
          (setq exponent (+ (* exponent 10) (%digit-value (char text i))))))
    (list text
          (if (> d 0) (strcat (subseq text 0 1) (subseq text 2 e)) (subseq text 0 1))
          (* sign exponent))))

;; The fewest digits that read back as x (x >= 0, finite): (digits exponent).
(defun %shortest (x)
  (let ((d 0) (parts nil))
    (loop
      (setq parts (%exponent-parts x d))
      (if (or (zerop x) (>= d 16) (= (read (make-string-input-stream (car parts))) x))
          (return (cdr parts)))
      (setq d (1+ d)))))

(defun %fixed (x d)
  ;; x >= 0 with d digits after the point; with none the point stays.
  (if (= d 0)
      (strcat (%float-text x "%.0f") ".")
      (%float-text x (strcat "%." (%decimal d) "f"))))

(defun %shortest-fixed (x)
  (let* ((parts (%shortest x)) (digits (car parts)) (e (cadr parts)) (n (length digits)))
    (cond ((< e 0) (strcat "0." (%repeat #\0 (- -1 e)) digits))
          ((> n (1+ e)) (strcat (subseq digits 0 (1+ e)) "." (subseq digits (1+ e))))
          (t (strcat digits (%repeat #\0 (- (1+ e) n)) ".0")))))

(defun %put-float-field (out sign body width overflow padchar)
  ;; A "0." that does not fit loses its zero; what still does not fit is
  ;; printed whole, or as width overflow characters when one is given.
  (if (and width (> (+ (length sign) (length body)) width)
           (> (length body) 1) (eql (char body 0) #\0) (eql (char body 1) #\.))
      (setq body (subseq body 1)))
  (if (and width overflow (> (+ (length sign) (length body)) width))
      (princ (%repeat overflow width) out)
      (%pad out (strcat sign body) (or width 0) padchar t)))

(defun %format-fixed (out arg params at)
  (let ((width (%count-param params 0 nil)) (d (%count-param params 1 nil))
        (scale (%param params 2)) (x arg))
    (cond ((not (numberp arg)) (%pad out (%text-of #'princ arg) (or width 0) #\Space t))
          (t
           (if (and scale (not (integerp scale))) (error "bad format parameter" scale))
           (setq x (float arg))
           (if scale (setq x (* x (expt 10.0 scale))))
           (if (not (%finite x))
               (%pad out (%text-of #'princ x) (or width 0) #\Space t)
               (let* ((sign (if (minusp x) "-" (if at "+" ""))) (ax (abs x))
                      (body (if d (%fixed ax d) (%shortest-fixed ax))))
                 ;; A width without d: as many digits after the point as fit.
                 (if (and width (null d) (> (+ (length sign) (length body)) width))
                     (let ((room (- width (length sign) (%position #\. body) 1)))
                       (setq body (%fixed ax (max room 0)))))
                 (%put-float-field out sign body width
                                   (%char-param params 3 nil) (%char-param params 4 #\Space))))))))

(defun %format-exponential (out arg params at)
  (let ((width (%count-param params 0 nil)) (d (%count-param params 1 nil))
        (e (%count-param params 2 nil)) (x arg))
    (if (and (%param params 3) (not (eql (%param params 3) 1)))
        (error "bad format parameter" (%param params 3)))
    (cond ((not (numberp arg)) (%pad out (%text-of #'princ arg) (or width 0) #\Space t))
          ((not (%finite (float arg))) (%pad out (%text-of #'princ arg) (or width 0) #\Space t))
          (t
           (setq x (float arg))
           (let* ((sign (if (minusp x) "-" (if at "+" ""))) (ax (abs x))
                  (parts (if d (cdr (%exponent-parts ax d)) (%shortest ax)))
                  (digits (car parts)) (exponent (cadr parts))
                  (marker (%char-param params 6 #\e)) (body nil))
             (flet ((mantissa (digits keep-zero)
                      (strcat (subseq digits 0 1) "."
                              (if (> (length digits) 1) (subseq digits 1) (if keep-zero "0" "")))))
               (flet ((exponent-text (exponent)
                        (let ((n (%decimal (abs exponent))))
                          (strcat (%repeat marker 1) (if (minusp exponent) "-" "+")
                                  (%repeat #\0 (max 0 (- (or e 0) (length n)))) n))))
                 (setq body (strcat (mantissa digits (null d)) (exponent-text exponent)))
                 ;; A width without d: as many digits as fit.
                 (when (and width (null d) (> (+ (length sign) (length body)) width))
                   (setq parts (cdr (%exponent-parts
                                     ax (max 0 (- width (length sign) 2
                                                  (length (exponent-text exponent)))))))
                   (setq body (strcat (mantissa (car parts) nil) (exponent-text (cadr parts)))))
                 (%put-float-field out sign body width
                                   (%char-param params 4 nil) (%char-param params 5 #\Space)))))))))

(defun %format (out control args)
  (let ((i 0) (n (length control)) (c nil) (parsed nil) (params nil) (colon nil) (at nil))
    (loop
      (if (>= i n) (return args))
      (setq c (char control i))
      (cond ((not (eql c #\~)) (write-char c out))
            (t
             (setq parsed (%format-params control (1+ i) args))
             (setq params (car parsed) i (cadr parsed) args (caddr parsed) colon nil at nil)
             (loop
               (if (>= i n) (error "format directive missing after ~" control))
               (setq c (char control i))
               (cond ((eql c #\:) (setq colon t))
                     ((eql c #\@) (setq at t))
                     (t (return nil)))
               (setq i (1+ i)))
             (setq c (%upcase-char c))
             (cond ((eql c #\%) (dotimes (k (%count-param params 0 1)) (terpri out)))
                   ((eql c #\~) (princ (%repeat #\~ (%count-param params 0 1)) out))
                   ((eql c #\Newline)
                    (if at (terpri out))
                    (unless colon
                      (loop
                        (if (or (>= (1+ i) n)
                                (not (member (char-int (char control (1+ i))) '(32 9))))
                            (return nil))
                        (setq i (1+ i)))))
                   ((null (member c '(#\A #\S #\D #\B #\O #\X #\F #\E #\C)))
                    (error "unknown format directive" (int-char (char-int c))))
                   ((null args) (error "too few arguments for format" control))
                   ((eql c #\A) (%format-text out (pop args) #'princ params colon at))
                   ((eql c #\S) (%format-text out (pop args) #'prin1 params colon at))
                   ((eql c #\D) (%format-integer out (pop args) 10 params colon at))
                   ((eql c #\B) (%format-integer out (pop args) 2 params colon at))
                   ((eql c #\O) (%format-integer out (pop args) 8 params colon at))
                   ((eql c #\X) (%format-integer out (pop args) 16 params colon at))
                   ((eql c #\F) (%format-fixed out (pop args) params at))
                   ((eql c #\E) (%format-exponential out (pop args) params at))
                   ((eql c #\C) (write-char (pop args) out)))))
      (setq i (1+ i)))))

(defun format (destination control &rest args)
  "(format destination control arg ...): prints the args by control to T, a stream, or NIL: a string."
  (let ((out (cond ((eq destination t) *standard-output*)
                   ((null destination) (make-string-output-stream))
                   ((streamp destination) destination)
                   (t (error "bad format destination" destination)))))
    ;; FORMAT runs no code of the caller's: traced built-ins stay quiet in it.
    (%quietly (%format out control args))
    (if destination nil (get-output-stream-string out))))

;;; Finding out: HELP, APROPOS, APROPOS-LIST, DOCUMENTATION, DESCRIBE.
;;; They run with the trace wrappers standing aside (see TRACE below), so
;;; that tracing CAR does not show their own calls.

(defmacro %quietly (&rest body)
  `(progv '(%trace-busy) '(t) ,@body))

(defun %set-doc (name &rest parts)
  ;; The generated summaries arrive in pieces shorter than a string literal may be.
  (%quietly (putprop (intern name) (apply #'strcat parts) '%documentation)))

(defun %set-variable-doc (name &rest parts)
  (%quietly (putprop (intern name) (apply #'strcat parts) '%variable-documentation)))

(defun %set-message-doc (name &rest parts)
  (%quietly (putprop (intern name) (apply #'strcat parts) '%message-documentation)))

(defun %doc-string (closure)
  (let ((body (cddr (get-lambda-expression closure))))
    (if (and (stringp (car body)) (cdr body)) (car body))))

(defun %function-of (symbol)
  ;; The function of symbol as it was defined: a traced one is looked through.
  (let ((f (and (fboundp symbol) (symbol-function symbol))))
    (if (%trace-entry symbol f) (cadr (%trace-entry symbol f)) f)))

(defun %function-doc (symbol)
  (let ((f (%function-of symbol)))
    (if (eq (type-of f) 'closure)
        (%doc-string f)
        (get symbol '%documentation))))

(defun documentation (symbol &optional kind)
  "(documentation symbol [kind]): the summary or doc string of a function, variable or message."
  (%quietly
    (cond ((null kind)
           (or (%function-doc symbol) (get symbol '%variable-documentation)
               (get symbol '%message-documentation)))
          ((eq kind 'function) (%function-doc symbol))
          ((eq kind 'variable) (get symbol '%variable-documentation))
          ((eq kind 'message) (get symbol '%message-documentation))
          (t (error "bad argument type" kind)))))

(defun %contains (name part)
  (let ((n (length name)) (m (length part)) (i 0))
    (loop
      (if (> (+ i m) n) (return nil))
      (if (string-equal part name :start2 i :end2 (+ i m)) (return t))
      (setq i (1+ i)))))

(defun %own-name-p (symbol)
  ;; Names beginning with % are the library's own.
  (let ((name (symbol-name symbol)))
    (and (> (length name) 0) (eql (char name 0) #\%))))

(defun apropos-list (text)
  "(apropos-list text): the symbols whose names hold text (a string or symbol), in order."
  ;; The buckets are walked by their tails: the symbol *UNBOUND* is in one,
  ;; and a variable bound to it would count as unbound. It is left out, and
  ;; so are the library's own names unless text starts with %.
  (%quietly
    (let* ((part (string text)) (found nil)
           (own (and (> (length part) 0) (eql (char part 0) #\%))))
      (dotimes (bucket (length *obarray*))
        (do ((tail (aref *obarray* bucket) (cdr tail))) ((null tail))
          (if (and (not (eq (car tail) '*unbound*))
                   (or own (not (%own-name-p (car tail))))
                   (%contains (symbol-name (car tail)) part))
              (push (car tail) found))))
      (sort found #'string< :key #'symbol-name))))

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
  (%quietly
    (dolist (s (apropos-list text))
      (prin1 s)
      (let ((kind (%kind-of s)))
        (when kind (princ " (") (princ kind) (princ ")")))
      (terpri))))

(defun %parameters (lambda-list)
  (if lambda-list (%text-of #'prin1 lambda-list) "()"))

(defun %function-line (symbol f)
  ;; "a function, parameters (X)" and the like, for HELP and DESCRIBE.
  (let ((kind (%kind-of-function f)))
    (strcat kind
            (if (eq (type-of f) 'closure)
                (strcat ", parameters " (%parameters (cadr (get-lambda-expression f))))
                "")
            (if (and symbol (%trace-entry symbol (symbol-function symbol))) "; traced" ""))))

(defun %kind-of-function (f)
  (cond ((eq (type-of f) 'subr) "a built-in function")
        ((eq (type-of f) 'fsubr) "a special form")
        ((eq (car (get-lambda-expression f)) 'macro) "a macro")
        (t "a function")))

(defun %help-line (symbol text)
  (princ symbol) (princ ": ") (princ text) (terpri))

(defun %help-on (symbol)
  ;; What a user function is, then every summary the symbol has.
  (let ((f (%function-of symbol)) (said nil) (doc nil))
    (when (eq (type-of f) 'closure)
      (%help-line symbol (%function-line symbol f))
      (if (setq doc (%doc-string f)) (progn (princ "  ") (princ doc) (terpri)))
      (setq said t))
    (when (and (not said) (setq doc (get symbol '%documentation)))
      (%help-line symbol doc)
      (setq said t))
    (dolist (kind '(%variable-documentation %message-documentation))
      (when (setq doc (get symbol kind)) (%help-line symbol doc) (setq said t)))
    (cond (said nil)
          (f (%help-line symbol (strcat (%function-line symbol f) ", no documentation")))
          ((and (boundp symbol) (not (eq (symbol-value symbol) symbol)))
           (%help-line symbol "a variable, no documentation"))
          (t (%help-line symbol "no documentation")))))

(defun help (&optional topic)
  "(help [symbol]): the keys, the break-loop commands and where to read more; or what symbol is."
  (if topic
      (%quietly (%help-on topic))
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
                      "Library: (help 'name), (describe x), (apropos \"text\"), (documentation 'name),"
                      "  (trace f), (untrace f), (step form), push, pop, incf, decf, sort,"
                      "  remove-if, remove-if-not, mapcan, every, some, format."
                      "More: man klyve; the reference, tutorial and library pages are in"
                      "  /usr/local/share/doc/klyve (in the sources: doc/)."
                      "  Leave with (exit)."))
        (princ line) (terpri))))

;;; DESCRIBE: what a symbol, function, object or class is and holds.

(defun %slot (object owner name)
  ;; The variable name as a method of the class owner run on object sees it:
  ;; the lookup of an object frame, reached through an environment for EVALHOOK.
  (car (errset (evalhook name nil nil (cons (list (cons object owner)) nil)) nil)))

(defun %class-chain (c)
  ;; c and its superclasses, c first; a chain that loops is cut.
  (let ((chain nil))
    (loop
      (if (or (not (objectp c)) (member c chain)) (return (reverse chain)))
      (push c chain)
      (setq c (%slot c class 'superclass)))))

(defun %classp (x)
  (and (objectp x) (member class (%class-chain (send x :class))) t))

(defun %names-of (value)
  ;; The symbols whose global value is value, the prompt's history left out.
  ;; Walked by tails, as in APROPOS-LIST: no variable may hold *UNBOUND*.
  (let ((found nil))
    (dotimes (bucket (length *obarray*))
      (do ((tail (aref *obarray* bucket) (cdr tail))) ((null tail))
        (if (and (not (member (car tail) '(+ ++ +++ * ** *** - *unbound*)))
                 (not (%own-name-p (car tail))) (boundp (car tail))
                 (eq (symbol-value (car tail)) value))
            (setq found (cons (car tail) found)))))
    (sort found #'string< :key #'symbol-name)))

(defun %describe-value (x)
  ;; x with escapes, and the names it is the value of.
  (prin1 x)
  (let ((names (%names-of x)))
    (when names
      (princ " (the value of ")
      (princ (car names))
      (dolist (name (cdr names)) (princ ", ") (princ name))
      (princ ")"))))

(defun %describe-symbol (s)
  (prin1 s)
  (if (and (boundp s) (eq (symbol-value s) s))
      (princ " is a symbol whose value is itself")
      (progn (princ " is a symbol") (terpri)
             (princ "  Value: ")
             (if (boundp s) (prin1 (symbol-value s)) (princ "unbound"))))
  (terpri)
  (let ((f (%function-of s)) (doc nil) (properties nil))
    (when f
      (princ "  Function: ") (prin1 f) (princ ", ") (princ (%function-line s f)) (terpri))
    (dolist (kind '(%variable-documentation %message-documentation))
      (if (get s kind) (push (get s kind) doc)))
    (if (setq f (%function-doc s)) (push f doc))
    (dolist (text doc) (princ "  Documentation: ") (princ text) (terpri))
    (do ((tail (symbol-plist s) (cddr tail))) ((null tail))
      (unless (and (symbolp (car tail)) (%own-name-p (car tail)))
        (setq properties (cons (cadr tail) (cons (car tail) properties)))))
    (when properties
      (princ "  Properties: ") (prin1 (reverse properties)) (terpri))))

(defun %describe-closure (f)
  (let ((traced nil) (lambda-expression (get-lambda-expression f)) (body nil))
    (dolist (entry %traced)
      (if (eq (caddr entry) f) (setq traced entry)))
    (if traced
        (progn (prin1 f) (princ " traces ") (prin1 (car traced)) (princ ", which runs:") (terpri)
               (%describe-closure (cadr traced)))
        (progn
          (prin1 f) (princ " is ") (princ (%kind-of-function f)) (terpri)
          (princ "  Parameters: ") (princ (%parameters (cadr lambda-expression))) (terpri)
          (setq body (cddr lambda-expression))
          (when (%doc-string f)
            (princ "  Documentation: ") (princ (car body)) (terpri)
            (setq body (cdr body)))
          (princ "  Body:") (terpri)
          (dolist (form body) (princ "    ") (prin1 form) (terpri))))))

(defun %describe-variables (object owner own)
  ;; The instance variables (own) or the class variables of the class owner.
  (dolist (name (%slot owner class (if own 'ivars 'cvars)))
    (princ "  ") (prin1 name) (princ " = ") (prin1 (%slot object owner name))
    (if (not own) (princ " (class variable)"))
    (terpri)))

(defun %describe-instance (object)
  (let ((chain (%class-chain (send object :class))))
    (%describe-value object) (princ " is an instance of ") (%describe-value (car chain)) (terpri)
    ;; Inherited variables first, in the order of the object's slots.
    (dolist (c (reverse chain)) (%describe-variables object c t))
    (dolist (c chain) (%describe-variables object c nil))))

(defun %describe-class (c)
  (let ((super (%slot c class 'superclass)) (messages nil) (inherited nil))
    (%describe-value c) (princ " is a class") (terpri)
    (princ "  Superclass: ")
    (if super (%describe-value super) (princ "none"))
    (terpri)
    (princ "  Instance variables: ") (princ (or (%slot c class 'ivars) "none")) (terpri)
    (dolist (s (cdr (%class-chain c)))
      (setq inherited (append (%slot s class 'ivars) inherited)))
    (when inherited
      (princ "  Inherited instance variables: ") (princ inherited) (terpri))
    (if (%slot c class 'cvars)
        (%describe-variables c c nil)
        (progn (princ "  Class variables: none") (terpri)))
    (dolist (pair (%slot c class 'messages))
      (if (consp pair) (push (car pair) messages)))
    (princ "  Messages: ") (princ (or (reverse messages) "none")) (terpri)))

(defun %describe-other (x)
  (let ((type (type-of x)))
    (prin1 x)
    (princ " is ")
    (cond ((eq type 'fixnum) (princ "an integer"))
          ((eq type 'flonum) (princ "a float"))
          ((eq type 'string) (princ "a string of ") (princ (%decimal (length x)))
           (princ " characters"))
          ((eq type 'character) (princ "a character, code ") (princ (%decimal (char-int x))))
          ((eq type 'cons) (princ "a list (a cons)"))
          ((eq type 'array) (princ "a vector of ") (princ (%decimal (length x)))
           (princ " elements"))
          ((or (eq type 'subr) (eq type 'fsubr)) (princ (%kind-of-function x)))
          ((or (eq type 'file-stream) (eq type 'unnamed-stream)) (princ "a stream"))
          (t (princ "of type ") (princ type)))
    (terpri)))

(defun describe (x)
  "(describe x): prints what x is and holds: a symbol, a function, an object, a class."
  (%quietly
    (cond ((null x) (princ "NIL is the empty list and false") (terpri))
          ((symbolp x) (%describe-symbol x))
          ((eq (type-of x) 'closure) (%describe-closure x))
          ((%classp x) (%describe-class x))
          ((objectp x) (%describe-instance x))
          (t (%describe-other x))))
  nil)

;;; Debugging: TRACE, UNTRACE and STEP.
;;;
;;; TRACE puts in the place of each function one that prints the call,
;;; numbered and indented by its depth among the traced calls, runs the
;;; function and prints what it returned. While those lines are printed the
;;; wrappers stand aside, so the printing functions may be traced too.

(if (not (boundp '%traced)) (setq %traced nil))   ; (name function wrapper) ...
(setq %trace-depth 0)
(setq %trace-busy nil)
(if (eq (type-of (symbol-function 'apply)) 'subr)
    (setf (symbol-function '%apply) (symbol-function 'apply)))

(defun %trace-entry (name f)
  ;; The entry of name while f, its function, is still the wrapper.
  (let ((entry (assoc name %traced)))
    (if (and entry f (eq f (caddr entry))) entry)))

(defun %expand (macro forms busy)
  ;; The expansion of a macro call, not evaluated: the evaluation hook
  ;; catches the first form evaluated in the caller's environment, which
  ;; a fresh environment marks; the macro's own body is evaluated as usual,
  ;; with %TRACE-BUSY busy.
  (let* ((name (make_symbol "TRACED")) (mark (list (list (cons name nil)))))
    (setf (symbol-function name) macro)
    (catch mark
      (evalhook (cons name forms)
                (lambda (form env)
                  (if (eq (car env) mark)
                      (throw mark form)
                      (evalhook (list 'progv ''(%trace-busy) (list 'quote (list busy)) form)
                                nil nil env)))
                nil (cons mark nil)))))

(defun %trace-prefix (depth)
  (dotimes (i (min 20 (1+ depth))) (princ "  " *trace-output*))
  (princ (%decimal depth) *trace-output*)
  (princ ": " *trace-output*))

(defun %run (original args macro busy)
  ;; Called while the wrappers stand aside: original runs with %TRACE-BUSY busy.
  (if macro
      (%expand original args busy)
      (progv '(%trace-busy) (list busy) (%apply original args))))

(defun %traced-call (name original args macro)
  (if %trace-busy
      (%run original args macro t)
      (progv '(%trace-busy) '(t)
        (let ((depth %trace-depth) (value nil))
          (%trace-prefix depth) (prin1 (cons name args) *trace-output*) (terpri *trace-output*)
          (setq %trace-depth (1+ depth))
          (unwind-protect (setq value (%run original args macro nil))
            (setq %trace-depth depth))
          (%trace-prefix depth) (prin1 name *trace-output*) (princ " returned " *trace-output*)
          (prin1 value *trace-output*) (terpri *trace-output*)
          value))))

(defun %trace-refused (name why)
  (princ "; " *error-output*) (prin1 name *error-output*) (princ why *error-output*)
  (terpri *error-output*))

(defun %trace-one (name)
  (let ((f (and (symbolp name) name (fboundp name) (symbol-function name))) (macro nil))
    (cond ((not (symbolp name)) (error "bad argument type" name))
          ((%trace-entry name f) nil)
          ((%own-name-p name) (%trace-refused name " is the library's own: not traced"))
          ((null f) (%trace-refused name " is not a function: not traced"))
          ((eq (type-of f) 'fsubr) (%trace-refused name " is a special form: not traced"))
          ((member name '(eval evalhook load send-super))
           ;; Called from a wrapper they would see the wrapper's variables.
           (%trace-refused name " works in its caller's environment: not traced"))
          (t
           (setq macro (and (eq (type-of f) 'closure)
                            (eq (car (get-lambda-expression f)) 'macro)))
           ;; Defined in the global environment, like a DEFUN at the prompt.
           (evalhook (list (if macro 'defmacro 'defun) name '(&rest %args)
                           (list '%traced-call (list 'quote name) (list 'quote f) '%args
                                 (list 'quote macro)))
                     nil nil nil)
           (setq %traced (cons (list name f (symbol-function name))
                               (remove (assoc name %traced) %traced)))))))

(defun %traced-names ()
  ;; A traced function that was defined again is no longer traced.
  (setq %traced (remove-if-not (lambda (entry)
                                 (and (fboundp (car entry))
                                      (%trace-entry (car entry) (symbol-function (car entry)))))
                               %traced))
  (mapcar #'car %traced))

(defun %trace (names)
  (%quietly
    (dolist (name names) (%trace-one name))
    (%traced-names)))

(defmacro trace (&rest names)
  "(trace name ...): traces the calls of the named functions; gives the names traced."
  `(%trace ',names))

(defun %untrace (names)
  (%quietly
    (dolist (name (or names (%traced-names)))
      (let ((entry (assoc name %traced)))
        (when entry
          (if (and (fboundp name) (%trace-entry name (symbol-function name)))
              (setf (symbol-function name) (cadr entry)))
          (setq %traced (remove entry %traced)))))
    (%traced-names)))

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
