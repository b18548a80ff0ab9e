// unbuilt.cpp: built-ins whose families are not written yet. Each answers
// "function not implemented"; a family's group goes when the family arrives.
#include "symbols/builtins.h"

