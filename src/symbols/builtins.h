// builtins.h: the BuiltinTable and the routine of every built-in it names.
#pragma once
#include "memory/node.h"

struct BuiltinEntry {
    const char* name;     // nullptr: not installed under a name
    NodeType kind;        // SUBR or FSUBR
    Builtin function;     // nullptr marks the end
};

constexpr int BUILTIN_COUNT = 302;
extern const BuiltinEntry BuiltinTable[BUILTIN_COUNT + 1];

// The placeholders and every built-in not yet available: "function not implemented".
Node* not_implemented();

Node* rmacro_dispatch();
Node* rmacro_quote();
Node* rmacro_string();
Node* rmacro_backquote();
Node* rmacro_comma();
Node* rmacro_list();
Node* rmacro_close_paren();
Node* rmacro_comment();
Node* class_new();
Node* class_isnew();
Node* class_answer();
Node* object_isnew();
Node* object_class();
Node* object_show();
Node* subr_eval();   // EVAL
Node* subr_apply();   // APPLY
Node* subr_funcall();   // FUNCALL
Node* fsubr_quote();   // QUOTE
Node* fsubr_function();   // FUNCTION
Node* fsubr_backquote();   // BACKQUOTE
Node* fsubr_lambda();   // LAMBDA
Node* subr_set();   // SET
Node* fsubr_setq();   // SETQ
Node* fsubr_setf();   // SETF
Node* fsubr_defun();   // DEFUN
Node* fsubr_defmacro();   // DEFMACRO
Node* subr_gensym();   // GENSYM
Node* subr_make_symbol();   // MAKE_SYMBOL
Node* subr_intern();   // INTERN
Node* subr_symbol_name();   // SYMBOL-NAME
Node* subr_symbol_value();   // SYMBOL-VALUE
Node* subr_symbol_plist();   // SYMBOL-PLIST
Node* subr_get();   // GET
Node* subr_putprop();   // PUTPROP
Node* subr_remprop();   // REMPROP
Node* subr_hash();   // HASH
Node* subr_make_array();   // MAKE-ARRAY
Node* subr_aref();   // AREF
Node* subr_car();   // CAR
Node* subr_cdr();   // CDR
Node* subr_caar();   // CAAR
Node* subr_cadr();   // CADR
Node* subr_cdar();   // CDAR
Node* subr_cddr();   // CDDR
Node* subr_caaar();   // CAAAR
Node* subr_caadr();   // CAADR
Node* subr_cadar();   // CADAR
Node* subr_caddr();   // CADDR
Node* subr_cdaar();   // CDAAR
Node* subr_cdadr();   // CDADR
Node* subr_cddar();   // CDDAR
Node* subr_cdddr();   // CDDDR
Node* subr_caaaar();   // CAAAAR
Node* subr_caaadr();   // CAAADR
Node* subr_caadar();   // CAADAR
Node* subr_caaddr();   // CAADDR
Node* subr_cadaar();   // CADAAR
Node* subr_cadadr();   // CADADR
Node* subr_caddar();   // CADDAR
Node* subr_cadddr();   // CADDDR
Node* subr_cdaaar();   // CDAAAR
Node* subr_cdaadr();   // CDAADR
Node* subr_cdadar();   // CDADAR
Node* subr_cdaddr();   // CDADDR
Node* subr_cddaar();   // CDDAAR
Node* subr_cddadr();   // CDDADR
Node* subr_cdddar();   // CDDDAR
Node* subr_cddddr();   // CDDDDR
Node* subr_cons();   // CONS
Node* subr_list();   // LIST
Node* subr_append();   // APPEND
Node* subr_reverse();   // REVERSE
Node* subr_last();   // LAST
Node* subr_nth();   // NTH
Node* subr_nthcdr();   // NTHCDR
Node* subr_member();   // MEMBER
Node* subr_assoc();   // ASSOC
Node* subr_subst();   // SUBST
Node* subr_sublis();   // SUBLIS
Node* subr_remove();   // REMOVE
Node* subr_length();   // LENGTH
Node* subr_mapc();   // MAPC
Node* subr_mapcar();   // MAPCAR
Node* subr_mapl();   // MAPL
Node* subr_maplist();   // MAPLIST
Node* subr_rplaca();   // RPLACA
Node* subr_rplacd();   // RPLACD
Node* subr_nconc();   // NCONC
Node* subr_delete();   // DELETE
Node* subr_atom();   // ATOM
Node* subr_symbolp();   // SYMBOLP
Node* subr_numberp();   // NUMBERP
Node* subr_boundp();   // BOUNDP
Node* subr_null();   // NULL
Node* subr_listp();   // LISTP
Node* subr_consp();   // CONSP
Node* subr_minusp();   // MINUSP
Node* subr_zerop();   // ZEROP
Node* subr_plusp();   // PLUSP
Node* subr_evenp();   // EVENP
Node* subr_oddp();   // ODDP
Node* subr_eq();   // EQ
Node* subr_eql();   // EQL
Node* subr_equal();   // EQUAL
Node* fsubr_cond();   // COND
Node* fsubr_case();   // CASE
Node* fsubr_and();   // AND
Node* fsubr_or();   // OR
Node* fsubr_let();   // LET
Node* fsubr_let_star();   // LET*
Node* fsubr_if();   // IF
Node* fsubr_prog();   // PROG
Node* fsubr_prog_star();   // PROG*
Node* fsubr_prog1();   // PROG1
Node* fsubr_prog2();   // PROG2
Node* fsubr_progn();   // PROGN
Node* fsubr_go();   // GO
Node* fsubr_return();   // RETURN
Node* fsubr_do();   // DO
Node* fsubr_do_star();   // DO*
Node* fsubr_dolist();   // DOLIST
Node* fsubr_dotimes();   // DOTIMES
Node* fsubr_catch();   // CATCH
Node* fsubr_throw();   // THROW
Node* subr_error();   // ERROR
Node* subr_cerror();   // CERROR
Node* subr_break();   // BREAK
Node* subr_clean_up();   // CLEAN-UP
Node* subr_top_level();   // TOP-LEVEL
Node* subr_continue();   // CONTINUE
Node* fsubr_errset();   // ERRSET
Node* subr_baktrace();   // BAKTRACE
Node* subr_evalhook();   // EVALHOOK
Node* subr_truncate();   // TRUNCATE
Node* subr_float();   // FLOAT
Node* subr_add();   // +
Node* subr_sub();   // -
Node* subr_mul();   // *
Node* subr_div();   // /
Node* subr_one_plus();   // 1+
Node* subr_one_minus();   // 1-
Node* subr_rem();   // REM
Node* subr_min();   // MIN
Node* subr_max();   // MAX
Node* subr_abs();   // ABS
Node* subr_sin();   // SIN
Node* subr_cos();   // COS
Node* subr_tan();   // TAN
Node* subr_expt();   // EXPT
Node* subr_exp();   // EXP
Node* subr_sqrt();   // SQRT
Node* subr_random();   // RANDOM
Node* subr_logand();   // LOGAND
Node* subr_logior();   // LOGIOR
Node* subr_logxor();   // LOGXOR
Node* subr_lognot();   // LOGNOT
Node* subr_lt();   // <
Node* subr_le();   // <=
Node* subr_num_eq();   // =
Node* subr_num_ne();   // /=
Node* subr_ge();   // >=
Node* subr_gt();   // >
Node* subr_strcat();   // STRCAT
Node* subr_subseq();   // SUBSEQ
Node* subr_string();   // STRING
Node* subr_char();   // CHAR
Node* subr_read();   // READ
Node* subr_print();   // PRINT
Node* subr_prin1();   // PRIN1
Node* subr_princ();   // PRINC
Node* subr_terpri();   // TERPRI
Node* subr_flatsize();   // FLATSIZE
Node* subr_flatc();   // FLATC
Node* subr_open();   // OPEN
Node* subr_close();   // CLOSE
Node* subr_read_char();   // READ-CHAR
Node* subr_peek_char();   // PEEK-CHAR
Node* subr_write_char();   // WRITE-CHAR
Node* subr_read_line();   // READ-LINE
Node* subr_load();   // LOAD
Node* subr_dribble();   // DRIBBLE
Node* subr_gc();   // GC
Node* subr_expand();   // EXPAND
Node* subr_alloc();   // ALLOC
Node* subr_room();   // ROOM
Node* subr_save();   // SAVE
Node* subr_restore();   // RESTORE
Node* subr_type_of();   // TYPE-OF
Node* subr_exit();   // EXIT
Node* subr_peek();   // PEEK
Node* subr_poke();   // POKE
Node* subr_address_of();   // ADDRESS-OF
Node* subr_vector();   // VECTOR
Node* fsubr_block();   // BLOCK
Node* fsubr_return_from();   // RETURN-FROM
Node* fsubr_tagbody();   // TAGBODY
Node* fsubr_psetq();   // PSETQ
Node* fsubr_flet();   // FLET
Node* fsubr_labels();   // LABELS
Node* fsubr_macrolet();   // MACROLET
Node* fsubr_unwind_protect();   // UNWIND-PROTECT
Node* subr_pprint();   // PPRINT
Node* subr_string_lt();   // STRING<
Node* subr_string_le();   // STRING<=
Node* subr_string_eq();   // STRING=
Node* subr_string_ne();   // STRING/=
Node* subr_string_ge();   // STRING>=
Node* subr_string_gt();   // STRING>
Node* subr_string_lessp();   // STRING-LESSP
Node* subr_string_not_greaterp();   // STRING-NOT-GREATERP
Node* subr_string_equal();   // STRING-EQUAL
Node* subr_string_not_equal();   // STRING-NOT-EQUAL
Node* subr_string_not_lessp();   // STRING-NOT-LESSP
Node* subr_string_greaterp();   // STRING-GREATERP
Node* subr_integerp();   // INTEGERP
Node* subr_floatp();   // FLOATP
Node* subr_stringp();   // STRINGP
Node* subr_arrayp();   // ARRAYP
Node* subr_streamp();   // STREAMP
Node* subr_objectp();   // OBJECTP
Node* subr_string_upcase();   // STRING-UPCASE
Node* subr_string_downcase();   // STRING-DOWNCASE
Node* subr_nstring_upcase();   // NSTRING-UPCASE
Node* subr_nstring_downcase();   // NSTRING-DOWNCASE
Node* subr_string_trim();   // STRING-TRIM
Node* subr_string_trim_left();   // STRING-TRIM-LEFT
Node* subr_string_trim_right();   // STRING-TRIM-RIGHT
Node* fsubr_when();   // WHEN
Node* fsubr_unless();   // UNLESS
Node* fsubr_loop();   // LOOP
Node* subr_symbol_function();   // SYMBOL-FUNCTION
Node* subr_fboundp();   // FBOUNDP
Node* subr_send();   // SEND
Node* subr_send_super();   // SEND-SUPER
Node* fsubr_progv();   // PROGV
Node* subr_charp();   // CHARP
Node* subr_char_int();   // CHAR-INT
Node* subr_int_char();   // INT-CHAR
Node* subr_read_byte();   // READ-BYTE
Node* subr_write_byte();   // WRITE-BYTE
Node* subr_make_string_input_stream();   // MAKE-STRING-INPUT-STREAM
Node* subr_make_string_output_stream();   // MAKE-STRING-OUTPUT-STREAM
Node* subr_get_output_stream_string();   // GET-OUTPUT-STREAM-STRING
Node* subr_get_output_stream_list();   // GET-OUTPUT-STREAM-LIST
Node* subr_gcd();   // GCD
Node* subr_get_lambda_expression();   // GET-LAMBDA-EXPRESSION
Node* subr_system();   // SYSTEM
Node* subr_get_key();   // GET-KEY
