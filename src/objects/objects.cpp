// objects.cpp: the object system. Until classes exist, an object frame binds
// nothing and the class bootstrap makes nothing.
#include "objects/objects.h"

void init_classes() {}
void link_object_symbols() {}
bool object_var_lookup(Node*, Node*, Node**) { return false; }
bool object_var_assign(Node*, Node*, Node*) { return false; }
