; returns -- RETURN-FROM leaving named functions: the first element of a list
; that passes a test, found from inside a DOLIST, a few calls down, and through
; an UNWIND-PROTECT; and a function that returns from itself at once.
; Prints 4499950 and 300000.
(defun find-above (l limit)
  (dolist (x l) (if (> x limit) (return-from find-above x)))
  nil)
(defun down (k l limit)
  (if (= k 0) (return-from down (find-above l limit)) (down (- k 1) l limit)))
(defun guarded (l limit)
  (unwind-protect (return-from guarded (find-above l limit)) (setq *done* (+ *done* 1))))
(defun at-once (x) (return-from at-once x) 'never)
(defun numbers (n) (do ((i n (- i 1)) (a nil (cons i a))) ((= i 0) a)))
(setq *done* 0)
(defun run (rounds)
  (let ((l (numbers 20)) (sum 0))
    (dotimes (i rounds sum)
      (setq sum (+ sum (find-above l (rem i 15)) (down 3 l (rem i 7)) (guarded l (rem i 5))))
      (at-once i))))
(print (let ((total 0)) (dotimes (j 10 total) (setq total (+ total (run 30000))))))
(print *done*)
(exit)
