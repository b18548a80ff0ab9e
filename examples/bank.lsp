;;; bank.lsp: a small hierarchy of bank accounts, with class variables,
;;; methods that refuse bad requests, and SEND-SUPER.
;;; Run: klyve examples/bank.lsp

;; ACCOUNT: an owner and a balance. The class variable NEXT-NUMBER gives
;; each account a number of its own.
(setq account (send class :new '(number owner balance history) '(next-number)))

(send account :answer :isnew '(who)
      '((setq next-number (if next-number (+ next-number 1) 1000))
        (setq number next-number owner who balance 0 history nil)
        self))

(send account :answer :record '(what amount)
      '((setq history (cons (list what amount balance) history))
        balance))

(send account :answer :deposit '(amount)
      '((if (<= amount 0) (error "deposit must be positive" amount))
        (setq balance (+ balance amount))
        (send self :record 'deposit amount)))

(send account :answer :can-withdraw '(amount) '((<= amount balance)))

(send account :answer :withdraw '(amount)
      '((if (not (send self :can-withdraw amount))
            (error "insufficient funds for" amount))
        (setq balance (- balance amount))
        (send self :record 'withdraw amount)))

(send account :answer :month-end '() '(balance))

(send account :answer :statement '()
      '((princ "account ") (princ number) (princ " of ") (princ owner) (terpri)
        (dolist (h (reverse history))
          (princ "  ") (princ (car h)) (princ " ") (princ (cadr h))
          (princ " -> ") (princ (caddr h)) (terpri))
        (princ "  balance ") (princ balance) (terpri)
        self))

;; SAVINGS: pays interest at the end of the month, in whole units.
(setq savings (send class :new '(rate) '() account))

(send savings :answer :isnew '(who r)
      '((send-super :isnew who) (setq rate r) self))

(send savings :answer :month-end '()
      '((let ((interest (/ (* balance rate) 100)))
          (if (> interest 0) (send self :deposit interest))
          (send-super :month-end))))

;; CHECKING: may go below zero down to a limit, and pays a fee when it does.
(setq checking (send class :new '(limit) '() account))

(send checking :answer :isnew '(who l)
      '((send-super :isnew who) (setq limit l) self))

(send checking :answer :can-withdraw '(amount) '((<= amount (+ balance limit))))

(send checking :answer :month-end '()
      '((if (< balance 0) (progn (setq balance (- balance 5)) (send self :record 'fee 5)))
        (send-super :month-end)))

(setq accounts (list (send savings :new "Ada" 4) (send checking :new "Bob" 100)))

(send (car accounts) :deposit 500)
(send (car accounts) :withdraw 120)
(send (cadr accounts) :deposit 50)
(send (cadr accounts) :withdraw 130)

(princ "a withdrawal that is refused: ")
(errset (send (car accounts) :withdraw 1000))
(princ "a deposit that is refused: ")
(errset (send (cadr accounts) :deposit -3))

(dolist (a accounts) (send a :month-end))
(dolist (a accounts) (send a :statement))

(send account :answer :balance '() '(balance))
(princ "total held: ")
(princ (let ((sum 0)) (dolist (a accounts sum) (setq sum (+ sum (send a :balance))))))
(terpri)
(exit)
