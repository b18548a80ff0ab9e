// objects.h: classes, instances and message sending.
//
// An instance is an OBJECT whose slot 0 is its class and whose further slots hold
// its instance variables, inherited ones first. A class is itself an instance of
// CLASS: an OBJECT of eight slots, its class and the seven instance variables of
// CLASS named below. While a method runs, VarEnv is exactly two frames: one
// binding SELF (and the method's parameters), then the object frame
// (receiver . class in which the method was found).
#pragma once
#include <cstdint>
#include "memory/node.h"

// The slots of a class object.
enum ClassSlot : int {
    MESSAGES = 1,     // (selector . method) pairs, newest first
    IVARS = 2,        // names of the class's own instance variables, in slot order
    CVARS = 3,        // names of the class variables
    CVALS = 4,        // ARRAY of the class-variable values, or NIL
    SUPERCLASS = 5,   // a class, NIL for OBJECT
    IVARCNT = 6,      // FIXNUM: the number of names in IVARS
    IVARTOTAL = 7,    // FIXNUM: IVARCNT plus the superclass's IVARTOTAL
};
constexpr int CLASS_SLOTS = 8;

// Set by link_object_symbols (and by init_classes for the two classes). The
// symbols stay alive because they are interned; the two classes are marked by
// the collector (mark_object_roots), so they live even when no symbol holds them.
extern Node* SymSelf;
extern Node* KeyNew;
extern Node* KeyIsnew;
extern Node* ClassClass;
extern Node* ObjectClass;

// Marks the two class references (collector roots).
void mark_object_roots(void (*mark)(Node*));

// The bootstrap of CLASS and OBJECT; once, after the symbols exist. May collect.
void init_classes();
// Interns SELF, :NEW and :ISNEW and reads the values of OBJECT and CLASS; runs
// again after a Workspace restore. May collect.
void link_object_symbols();

// Finds the method for selector from cls up the SUPERCLASS chain and runs it on
// receiver; the arguments are the rest of current_args. After :NEW, sends :ISNEW
// to the new object with the same arguments. May evaluate anything.
Node* send_message(Node* receiver, Node* cls, Node* selector);

// Instance and class variables of an object frame (the pair (object . class)).
// A name whose place lies outside the object (an instance made before its class
// grew) or outside CVALS reads as NIL, and assigning it changes nothing. Never
// allocate; signal only for a broken class (a count that is no FIXNUM, a bad
// SUPERCLASS link or a chain that loops).
bool object_var_lookup(Node* frame, Node* symbol, Node** value);
bool object_var_assign(Node* frame, Node* symbol, Node* value);

// The class's (selector . method) pair, made with method NIL and pushed onto
// MESSAGES when there is none. May collect.
Node* find_or_add_message(Node* cls, Node* selector);
// The 16-bit value of IVARCNT or IVARTOTAL; "bad value for instance variable
// count" when it is not a FIXNUM. Never allocates.
int16_t ivar_count(Node* cls, ClassSlot which);
