// unbuilt.cpp: built-ins whose families are not written yet. Each answers
// "function not implemented"; a family's group goes when the family arrives.
#include "symbols/builtins.h"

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

// system functions
Node* subr_load() { return not_implemented(); }
Node* subr_save() { return not_implemented(); }
Node* subr_restore() { return not_implemented(); }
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
