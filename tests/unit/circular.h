// circular.h: the circular lists the unit tests make out of proper ones.
#pragma once
#include "memory/node.h"

// The last cdr of list made to point back at the cell `from` steps in.
inline void close_circle(Node* list, int from) {
    Node* last = list;
    while (consp(cdr(last))) last = cdr(last);
    Node* start = list;
    for (int i = 0; i < from; i++) start = cdr(start);
    set_cdr(last, start);
}
