; calls -- function calls and fixnum arithmetic: a doubly recursive Fibonacci
; and Ackermann's function. Prints 75025 and 2003.
(defun fib (n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))
(defun ack (m n)
  (cond ((= m 0) (+ n 1))
        ((= n 0) (ack (- m 1) 1))
        (t (ack (- m 1) (ack m (- n 1))))))
(print (fib 25))
(print (ack 2 1000))
(exit)
