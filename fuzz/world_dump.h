// world_dump.h: the canonical dump of the running world, by which a world is
// compared with itself after a trip through a Workspace image.
//
// Every interned symbol, in Obarray order (bucket by bucket, front to back), is
// shown with its value, function and property list. Every node that is not a
// preset FIXNUM or CHARACTER gets a number at its first visit and is shown by
// that number afterwards, so shared and circular structure shows as such; the
// interned symbols are numbered first, in Obarray order. A string shows as its
// bytes, a FLONUM as its 64 bits, a SUBR or FSUBR by its table position, a file
// stream by its pushed-back character, and a vector, a symbol, an object and a
// closure by their slots in order (a closure's name, kind, parameter lists,
// body, environments and lambda list; an object's class and variables). The
// dump does not depend on where the nodes lie in the heap.
//
// What a restore sets afresh is left out: the values of the standard streams'
// symbols, of T and of the marker symbol, and the value and function of the
// unbound marker.
#pragma once
#include <string>

std::string world_dump();
