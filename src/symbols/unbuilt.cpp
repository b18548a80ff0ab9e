// unbuilt.cpp: built-ins whose families are not written yet. Each answers
// "function not implemented"; a family's group goes when the family arrives.
#include "symbols/builtins.h"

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
