// objects.h: classes, instances and message sending.
#pragma once
#include "memory/node.h"

void init_classes();
void link_object_symbols();
// Instance and class variables of an object frame (the pair (object . class)).
bool object_var_lookup(Node* frame, Node* symbol, Node** value);
bool object_var_assign(Node* frame, Node* symbol, Node* value);
