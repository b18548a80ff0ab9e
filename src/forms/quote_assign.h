// quote_assign.h: the engines of quote.cpp and assign.cpp, the special forms
// that quote, build function objects, assign and define (QUOTE, BACKQUOTE,
// FUNCTION, LAMBDA, SETQ, PSETQ, SETF, DEFUN, DEFMACRO, GET-LAMBDA-EXPRESSION):
// backquote expansion, storing into places and defining functions. The built-in
// routines themselves are declared in symbols/builtins.h.
#pragma once
#include "memory/node.h"

// quote.cpp. May evaluate anything, and so collect and jump.
// The template with its COMMA parts evaluated and its COMMA-AT parts spliced in,
// left to right; every CONS of the template is copied, atoms are shared.
Node* expand_backquote(Node* tmpl);

// assign.cpp. Each may evaluate anything, and so collect and jump.
// Stores value into the list place (head . argument forms); value is kept alive.
void set_place(Node* place, Node* value);
// Evaluates the argument forms, appends value and applies method to that list.
void apply_setf_method(Node* method, Node* forms, Node* value);
// DEFUN (kind LAMBDA) and DEFMACRO (kind MACRO) from current_args; returns the name.
Node* define_function(Node* kind);
