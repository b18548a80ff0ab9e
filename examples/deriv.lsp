;;; deriv.lsp: symbolic differentiation with simplification.
;;; Run: klyve examples/deriv.lsp
;;;
;;; Expressions are numbers, symbols and the lists (+ a b), (- a b),
;;; (* a b), (/ a b), (expt a n) with a number n, (sin a), (cos a), (exp a)
;;; and (log a). DERIV gives the derivative by the variable, SIMPLIFY folds
;;; constants and drops the zeros and ones the rules leave behind.

(defun constantp (e) (numberp e))

(defun simplify-sum (a b)
  (cond ((and (constantp a) (constantp b)) (+ a b))
        ((eql a 0) b)
        ((eql b 0) a)
        ((equal a b) (simplify-product 2 a))
        (t (list '+ a b))))

(defun simplify-difference (a b)
  (cond ((and (constantp a) (constantp b)) (- a b))
        ((eql b 0) a)
        ((equal a b) 0)
        (t (list '- a b))))

(defun simplify-product (a b)
  (cond ((and (constantp a) (constantp b)) (* a b))
        ((or (eql a 0) (eql b 0)) 0)
        ((eql a 1) b)
        ((eql b 1) a)
        ((and (constantp b) (not (constantp a))) (simplify-product b a))
        ((and (constantp a) (consp b) (eq (car b) '*) (constantp (cadr b)))
         (simplify-product (* a (cadr b)) (caddr b)))
        ((equal a b) (list 'expt a 2))
        (t (list '* a b))))

(defun simplify-quotient (a b)
  (cond ((eql a 0) 0)
        ((eql b 1) a)
        ((equal a b) 1)
        (t (list '/ a b))))

(defun simplify-power (a n)
  (cond ((eql n 0) 1)
        ((eql n 1) a)
        ((constantp a) (expt (float a) n))
        (t (list 'expt a n))))

(defun simplify (e)
  (if (atom e)
      e
      (let ((op (car e)) (args (mapcar #'simplify (cdr e))))
        (cond ((eq op '+) (simplify-sum (car args) (cadr args)))
              ((eq op '-) (if (cdr args)
                              (simplify-difference (car args) (cadr args))
                              (simplify-product -1 (car args))))
              ((eq op '*) (simplify-product (car args) (cadr args)))
              ((eq op '/) (simplify-quotient (car args) (cadr args)))
              ((eq op 'expt) (simplify-power (car args) (cadr args)))
              (t (cons op args))))))

(defun deriv (e x)
  (cond ((constantp e) 0)
        ((symbolp e) (if (eq e x) 1 0))
        (t
         (let ((op (car e)) (a (cadr e)) (b (caddr e)))
           (case op
             (+ (list '+ (deriv a x) (deriv b x)))
             (- (if (cddr e)
                    (list '- (deriv a x) (deriv b x))
                    (list '- (deriv a x))))
             (* (list '+ (list '* a (deriv b x)) (list '* (deriv a x) b)))
             (/ (list '/ (list '- (list '* (deriv a x) b) (list '* a (deriv b x)))
                      (list 'expt b 2)))
             (expt (list '* (list '* b (list 'expt a (- b 1))) (deriv a x)))
             (sin (list '* (list 'cos a) (deriv a x)))
             (cos (list '* (list '- (list 'sin a)) (deriv a x)))
             (exp (list '* e (deriv a x)))
             (log (list '/ (deriv a x) a))
             (t (error "cannot differentiate" e)))))))

(defun d (e x) (simplify (deriv e x)))

(defun show (e x)
  (prin1 e) (princ "  d/d") (prin1 x) (princ " = ") (prin1 (d e x)) (terpri))

(show '(+ (* 3 x) 5) 'x)
(show '(* x x) 'x)
(show '(expt x 3) 'x)
(show '(* a (expt x 2)) 'x)
(show '(sin (* 2 x)) 'x)
(show '(exp (* x y)) 'y)
(show '(/ 1 x) 'x)
(show '(log (+ x 1)) 'x)
(show '(+ (* x y) (* y y)) 'y)
(princ "the second derivative of x^4: ")
(prin1 (d (d '(expt x 4) 'x) 'x))
(terpri)
(princ "an unknown function: ")
(errset (d '(tan x) 'x))
(exit)
