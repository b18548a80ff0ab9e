;;; eliza.lsp: a small ELIZA-style dialogue. It reads lines from standard
;;; input, answers each, and stops at "bye" or at the end of the input.
;;; Run: klyve examples/eliza.lsp        (then type; "bye" ends)
;;;  or: klyve examples/eliza.lsp < examples/eliza.in

;; A line becomes a list of symbols: the reader does the work, once the
;; punctuation is blanked out.
(defun clean-line (line)
  (let ((out (make-string-output-stream)))
    (dotimes (i (length line))
      (let ((c (char line i)))
        (if (member c '(#\. #\, #\! #\? #\' #\" #\( #\) #\;))
            (write-char #\Space out)
            (write-char c out))))
    (get-output-stream-string out)))

(defun line-words (line)
  (let ((in (make-string-input-stream (clean-line line))) (words nil) (w nil))
    (loop
      (setq w (read in 'end-of-line))
      (if (eq w 'end-of-line) (return (reverse words)))
      (setq words (cons w words)))))

;; Pronouns are turned around when a part of the line is echoed back.
(setq swaps '((i . you) (me . you) (my . your) (am . are) (you . i) (your . my)))

(defun swap-words (words)
  (mapcar (lambda (w) (let ((s (assoc w swaps))) (if s (cdr s) w))) words))

;; Each rule: a keyword to look for, and answers. In an answer the symbol
;; REST stands for the words after the keyword. Answers of a rule take turns.
(setq rules
      '((mother (tell me more about your family))
        (father (tell me more about your family))
        (sorry (please do not apologise))
        (dream (what does that dream suggest to you) (do you dream often))
        (always (can you think of a specific example))
        (because (is that the real reason) (what other reasons come to mind))
        (feel (why do you feel rest) (do you often feel rest))
        (am (how long have you been rest))
        (want (what would it mean to you if you got rest) (why do you want rest))
        (computer (do computers worry you))
        (yes (you seem quite sure))
        (no (why not))))

(setq fallbacks '((please go on) (i see) (how does that make you feel)))

(defun next-answer (rule)
  ;; Takes the first answer and moves it to the end of the rule.
  (let ((answer (cadr rule)))
    (rplacd rule (append (cddr rule) (list answer)))
    answer))

(defun fill-in (answer rest)
  (let ((out nil))
    (dolist (w answer (reverse out))
      (if (eq w 'rest)
          (dolist (r rest) (setq out (cons r out)))
          (setq out (cons w out))))))

(defun respond (words)
  (let ((tail words) (rule nil))
    (loop
      (if (null tail) (return nil))
      (setq rule (assoc (car tail) rules))
      (if rule (return (fill-in (next-answer rule) (swap-words (cdr tail)))))
      (setq tail (cdr tail)))))

(defun say (words)
  (princ "eliza> ")
  (let ((first t))
    (dolist (w words)
      (if (not first) (princ " "))
      (setq first nil)
      (princ (string-downcase (symbol-name w)))))
  (terpri))

(defun eliza ()
  (say '(hello i am eliza what is on your mind))
  (let ((line nil) (words nil) (turn 0))
    (loop
      (setq line (read-line))
      (if (null line) (return (say '(goodbye))))
      (princ "you> ") (princ line) (terpri)
      (setq words (line-words line))
      (if (member 'bye words) (return (say '(goodbye it was nice talking to you))))
      (if words
          (say (or (respond words)
                   (nth (rem turn (length fallbacks)) fallbacks))))
      (setq turn (+ turn 1)))))

(eliza)
(exit)
