// unbuilt.cpp: built-ins whose families are not written yet. Each answers
// "function not implemented"; a family's group goes when the family arrives.
#include "symbols/builtins.h"

// quotation and function forms
Node* fsubr_quote() { return not_implemented(); }
Node* fsubr_function() { return not_implemented(); }
Node* fsubr_backquote() { return not_implemented(); }
Node* fsubr_lambda() { return not_implemented(); }
Node* subr_get_lambda_expression() { return not_implemented(); }

// assignment and definitions
Node* fsubr_setq() { return not_implemented(); }
Node* fsubr_setf() { return not_implemented(); }
Node* fsubr_defun() { return not_implemented(); }
Node* fsubr_defmacro() { return not_implemented(); }
Node* fsubr_psetq() { return not_implemented(); }

// conditionals and binding forms
Node* fsubr_cond() { return not_implemented(); }
Node* fsubr_case() { return not_implemented(); }
Node* fsubr_and() { return not_implemented(); }
Node* fsubr_or() { return not_implemented(); }
Node* fsubr_let() { return not_implemented(); }
Node* fsubr_let_star() { return not_implemented(); }
Node* fsubr_if() { return not_implemented(); }
Node* fsubr_prog1() { return not_implemented(); }
Node* fsubr_prog2() { return not_implemented(); }
Node* fsubr_progn() { return not_implemented(); }
Node* fsubr_flet() { return not_implemented(); }
Node* fsubr_labels() { return not_implemented(); }
Node* fsubr_macrolet() { return not_implemented(); }
Node* fsubr_when() { return not_implemented(); }
Node* fsubr_unless() { return not_implemented(); }
Node* fsubr_progv() { return not_implemented(); }

// iteration, blocks and exits
Node* fsubr_prog() { return not_implemented(); }
Node* fsubr_prog_star() { return not_implemented(); }
Node* fsubr_go() { return not_implemented(); }
Node* fsubr_return() { return not_implemented(); }
Node* fsubr_do() { return not_implemented(); }
Node* fsubr_do_star() { return not_implemented(); }
Node* fsubr_dolist() { return not_implemented(); }
Node* fsubr_dotimes() { return not_implemented(); }
Node* fsubr_catch() { return not_implemented(); }
Node* fsubr_throw() { return not_implemented(); }
Node* fsubr_block() { return not_implemented(); }
Node* fsubr_return_from() { return not_implemented(); }
Node* fsubr_tagbody() { return not_implemented(); }
Node* fsubr_unwind_protect() { return not_implemented(); }
Node* fsubr_loop() { return not_implemented(); }

// pretty printer
Node* subr_pprint() { return not_implemented(); }

// stream and file built-ins
Node* subr_read() { return not_implemented(); }
Node* subr_print() { return not_implemented(); }
Node* subr_prin1() { return not_implemented(); }
Node* subr_princ() { return not_implemented(); }
Node* subr_terpri() { return not_implemented(); }
Node* subr_flatsize() { return not_implemented(); }
Node* subr_flatc() { return not_implemented(); }
Node* subr_open() { return not_implemented(); }
Node* subr_close() { return not_implemented(); }
Node* subr_read_char() { return not_implemented(); }
Node* subr_peek_char() { return not_implemented(); }
Node* subr_write_char() { return not_implemented(); }
Node* subr_read_line() { return not_implemented(); }
Node* subr_read_byte() { return not_implemented(); }
Node* subr_write_byte() { return not_implemented(); }
Node* subr_make_string_input_stream() { return not_implemented(); }
Node* subr_make_string_output_stream() { return not_implemented(); }
Node* subr_get_output_stream_string() { return not_implemented(); }
Node* subr_get_output_stream_list() { return not_implemented(); }

// predicates and vectors
Node* subr_hash() { return not_implemented(); }
Node* subr_make_array() { return not_implemented(); }
Node* subr_aref() { return not_implemented(); }
Node* subr_atom() { return not_implemented(); }
Node* subr_symbolp() { return not_implemented(); }
Node* subr_numberp() { return not_implemented(); }
Node* subr_boundp() { return not_implemented(); }
Node* subr_null() { return not_implemented(); }
Node* subr_listp() { return not_implemented(); }
Node* subr_consp() { return not_implemented(); }
Node* subr_vector() { return not_implemented(); }
Node* subr_integerp() { return not_implemented(); }
Node* subr_floatp() { return not_implemented(); }
Node* subr_stringp() { return not_implemented(); }
Node* subr_arrayp() { return not_implemented(); }
Node* subr_streamp() { return not_implemented(); }
Node* subr_objectp() { return not_implemented(); }
Node* subr_fboundp() { return not_implemented(); }
Node* subr_charp() { return not_implemented(); }

// list functions
Node* subr_car() { return not_implemented(); }
Node* subr_cdr() { return not_implemented(); }
Node* subr_caar() { return not_implemented(); }
Node* subr_cadr() { return not_implemented(); }
Node* subr_cdar() { return not_implemented(); }
Node* subr_cddr() { return not_implemented(); }
Node* subr_caaar() { return not_implemented(); }
Node* subr_caadr() { return not_implemented(); }
Node* subr_cadar() { return not_implemented(); }
Node* subr_caddr() { return not_implemented(); }
Node* subr_cdaar() { return not_implemented(); }
Node* subr_cdadr() { return not_implemented(); }
Node* subr_cddar() { return not_implemented(); }
Node* subr_cdddr() { return not_implemented(); }
Node* subr_caaaar() { return not_implemented(); }
Node* subr_caaadr() { return not_implemented(); }
Node* subr_caadar() { return not_implemented(); }
Node* subr_caaddr() { return not_implemented(); }
Node* subr_cadaar() { return not_implemented(); }
Node* subr_cadadr() { return not_implemented(); }
Node* subr_caddar() { return not_implemented(); }
Node* subr_cadddr() { return not_implemented(); }
Node* subr_cdaaar() { return not_implemented(); }
Node* subr_cdaadr() { return not_implemented(); }
Node* subr_cdadar() { return not_implemented(); }
Node* subr_cdaddr() { return not_implemented(); }
Node* subr_cddaar() { return not_implemented(); }
Node* subr_cddadr() { return not_implemented(); }
Node* subr_cdddar() { return not_implemented(); }
Node* subr_cddddr() { return not_implemented(); }
Node* subr_cons() { return not_implemented(); }
Node* subr_list() { return not_implemented(); }
Node* subr_append() { return not_implemented(); }
Node* subr_reverse() { return not_implemented(); }
Node* subr_last() { return not_implemented(); }
Node* subr_nth() { return not_implemented(); }
Node* subr_nthcdr() { return not_implemented(); }
Node* subr_member() { return not_implemented(); }
Node* subr_assoc() { return not_implemented(); }
Node* subr_subst() { return not_implemented(); }
Node* subr_sublis() { return not_implemented(); }
Node* subr_remove() { return not_implemented(); }
Node* subr_length() { return not_implemented(); }
Node* subr_mapc() { return not_implemented(); }
Node* subr_mapcar() { return not_implemented(); }
Node* subr_mapl() { return not_implemented(); }
Node* subr_maplist() { return not_implemented(); }
Node* subr_rplaca() { return not_implemented(); }
Node* subr_rplacd() { return not_implemented(); }
Node* subr_nconc() { return not_implemented(); }
Node* subr_delete() { return not_implemented(); }

// arithmetic
Node* subr_minusp() { return not_implemented(); }
Node* subr_zerop() { return not_implemented(); }
Node* subr_plusp() { return not_implemented(); }
Node* subr_evenp() { return not_implemented(); }
Node* subr_oddp() { return not_implemented(); }
Node* subr_truncate() { return not_implemented(); }
Node* subr_float() { return not_implemented(); }
Node* subr_add() { return not_implemented(); }
Node* subr_sub() { return not_implemented(); }
Node* subr_mul() { return not_implemented(); }
Node* subr_div() { return not_implemented(); }
Node* subr_one_plus() { return not_implemented(); }
Node* subr_one_minus() { return not_implemented(); }
Node* subr_rem() { return not_implemented(); }
Node* subr_min() { return not_implemented(); }
Node* subr_max() { return not_implemented(); }
Node* subr_abs() { return not_implemented(); }
Node* subr_sin() { return not_implemented(); }
Node* subr_cos() { return not_implemented(); }
Node* subr_tan() { return not_implemented(); }
Node* subr_expt() { return not_implemented(); }
Node* subr_exp() { return not_implemented(); }
Node* subr_sqrt() { return not_implemented(); }
Node* subr_random() { return not_implemented(); }
Node* subr_logand() { return not_implemented(); }
Node* subr_logior() { return not_implemented(); }
Node* subr_logxor() { return not_implemented(); }
Node* subr_lognot() { return not_implemented(); }
Node* subr_lt() { return not_implemented(); }
Node* subr_le() { return not_implemented(); }
Node* subr_num_eq() { return not_implemented(); }
Node* subr_num_ne() { return not_implemented(); }
Node* subr_ge() { return not_implemented(); }
Node* subr_gt() { return not_implemented(); }
Node* subr_gcd() { return not_implemented(); }

// strings and characters
Node* subr_strcat() { return not_implemented(); }
Node* subr_subseq() { return not_implemented(); }
Node* subr_string() { return not_implemented(); }
Node* subr_char() { return not_implemented(); }
Node* subr_string_lt() { return not_implemented(); }
Node* subr_string_le() { return not_implemented(); }
Node* subr_string_eq() { return not_implemented(); }
Node* subr_string_ne() { return not_implemented(); }
Node* subr_string_ge() { return not_implemented(); }
Node* subr_string_gt() { return not_implemented(); }
Node* subr_string_lessp() { return not_implemented(); }
Node* subr_string_not_greaterp() { return not_implemented(); }
Node* subr_string_equal() { return not_implemented(); }
Node* subr_string_not_equal() { return not_implemented(); }
Node* subr_string_not_lessp() { return not_implemented(); }
Node* subr_string_greaterp() { return not_implemented(); }
Node* subr_string_upcase() { return not_implemented(); }
Node* subr_string_downcase() { return not_implemented(); }
Node* subr_nstring_upcase() { return not_implemented(); }
Node* subr_nstring_downcase() { return not_implemented(); }
Node* subr_string_trim() { return not_implemented(); }
Node* subr_string_trim_left() { return not_implemented(); }
Node* subr_string_trim_right() { return not_implemented(); }
Node* subr_char_int() { return not_implemented(); }
Node* subr_int_char() { return not_implemented(); }

// system functions
Node* subr_load() { return not_implemented(); }
Node* subr_dribble() { return not_implemented(); }
Node* subr_gc() { return not_implemented(); }
Node* subr_expand() { return not_implemented(); }
Node* subr_alloc() { return not_implemented(); }
Node* subr_room() { return not_implemented(); }
Node* subr_save() { return not_implemented(); }
Node* subr_restore() { return not_implemented(); }
Node* subr_type_of() { return not_implemented(); }
Node* subr_exit() { return not_implemented(); }
Node* subr_peek() { return not_implemented(); }
Node* subr_poke() { return not_implemented(); }
Node* subr_address_of() { return not_implemented(); }

// objects
Node* subr_send() { return not_implemented(); }
Node* subr_send_super() { return not_implemented(); }

// built-in methods of OBJECT and CLASS
Node* class_new() { return not_implemented(); }
Node* class_isnew() { return not_implemented(); }
Node* class_answer() { return not_implemented(); }
Node* object_isnew() { return not_implemented(); }
Node* object_class() { return not_implemented(); }
Node* object_show() { return not_implemented(); }
