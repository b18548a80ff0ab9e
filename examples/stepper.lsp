;;; stepper.lsp: an interactive stepper built on the evaluation hook.
;;; Run: klyve examples/stepper.lsp          (answers are read from the keyboard)
;;;  or: klyve examples/stepper.lsp < examples/stepper.in
;;;
;;; (stepper form) evaluates form and stops before each list form inside it,
;;; printing it and reading a command line:
;;;   s (or an empty line)  step into the form
;;;   n                     evaluate the form without stopping inside it
;;;   c                     run to the end without stopping
;;;   q                     abandon the whole evaluation
;;; The value of each form stepped into is printed as "=> value".

(setq *step-depth* 0 *step-mode* 'stop)

(defun step-indent ()
  (dotimes (i *step-depth*) (princ "| ")))

(defun step-command ()
  ;; One command letter from the next input line; end of input continues.
  (princ "step> ")
  (let ((line (read-line)))
    (cond ((null line) (terpri) 'c)
          ((= (length line) 0) (terpri) 's)
          (t (princ line) (terpri) (intern (string-upcase (subseq line 0 1)))))))

(defun step-hook (form env)
  (if (or (atom form) (not (eq *step-mode* 'stop)))
      (evalhook form nil nil env)
      (let ((command nil) (value nil))
        (step-indent) (prin1 form) (terpri)
        (step-indent)
        (setq command (step-command))
        (cond ((eq command 'q) (throw 'stepper-quit 'abandoned))
              ((eq command 'c) (setq *step-mode* 'run) (evalhook form nil nil env))
              ((eq command 'n) (evalhook form nil nil env))
              (t
               (setq *step-depth* (+ *step-depth* 1))
               (unwind-protect
                   (setq value (evalhook form #'step-hook nil env))
                 (setq *step-depth* (- *step-depth* 1)))
               (step-indent) (princ "=> ") (prin1 value) (terpri)
               value)))))

(defun stepper (form)
  (setq *step-depth* 0 *step-mode* 'stop)
  (catch 'stepper-quit (step-hook form nil)))

(defun fact (n) (if (< n 2) 1 (* n (fact (- n 1)))))

(princ "(fact 3), stepping in and over:") (terpri)
(print (stepper '(fact 3)))
(terpri)
(princ "a sum, continued after the first step:") (terpri)
(print (stepper '(+ (fact 4) (fact 5))))
(terpri)
(princ "abandoned:") (terpri)
(print (stepper '(list (fact 2) (fact 3))))
(terpri)
(exit)
