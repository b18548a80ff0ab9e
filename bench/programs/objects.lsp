; objects -- message sending: a class of counters with a method that sends to
; itself, 1,000,000 sends in all. Prints 1000000.
(setq counter (send class :new '(count)))
(send counter :answer :isnew '() '((setq count 0) self))
(send counter :answer :bump '() '((setq count (+ count 1)) self))
(send counter :answer :count '() '(count))
(setq c (send counter :new))
(dotimes (i 1000) (dotimes (j 1000) (send c :bump)))
(print (send c :count))
(exit)
