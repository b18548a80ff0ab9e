#!/usr/bin/env klyve
;;; wordfreq.lsp: counts the words of its standard input and prints the
;;; most frequent ones, a program meant to be run from the shell, as a
;;; script (the loader skips the #! line) or through klyve:
;;;   examples/wordfreq.lsp < some-text.txt
;;;   klyve examples/wordfreq.lsp < some-text.txt
;;; Words are runs of letters, folded to lower case; the counts are kept on
;;; the property lists of the interned words.

(defun letterp (code)
  (or (and (>= code 65) (<= code 90)) (and (>= code 97) (<= code 122))))

(setq *words* nil)

(defun count-word (text)
  (let ((word (intern (string-downcase text))))
    (if (null (get word 'count)) (setq *words* (cons word *words*)))
    (putprop word (+ 1 (or (get word 'count) 0)) 'count)))

(defun count-line (line)
  ;; The words of one line: the letters between two non-letters.
  (let ((start nil) (n (length line)))
    (do ((i 0 (+ i 1))) ((> i n))
      (if (and (< i n) (letterp (char-int (char line i))))
          (if (null start) (setq start i))
          (when start
            (count-word (subseq line start i))
            (setq start nil))))))

(defun more-frequent (a b)
  (let ((ca (get a 'count)) (cb (get b 'count)))
    (or (> ca cb) (and (= ca cb) (string< (symbol-name a) (symbol-name b))))))

(defun insert (x sorted)
  (cond ((null sorted) (list x))
        ((more-frequent x (car sorted)) (cons x sorted))
        (t (cons (car sorted) (insert x (cdr sorted))))))

(defun sort-words (words)
  (let ((sorted nil))
    (dolist (w words sorted) (setq sorted (insert w sorted)))))

(setq lines 0)
(do ((line (read-line) (read-line))) ((null line))
  (setq lines (+ lines 1))
  (count-line line))

(setq sorted (sort-words *words*))
(princ lines) (princ " lines, ")
(princ (let ((n 0)) (dolist (w *words* n) (setq n (+ n (get w 'count))))))
(princ " words, ") (princ (length *words*)) (princ " different") (terpri)
(let ((shown 0))
  (dolist (w sorted)
    (when (< shown 8)
      (princ (get w 'count)) (princ "  ") (princ (symbol-name w)) (terpri)
      (setq shown (+ shown 1)))))
(exit)
