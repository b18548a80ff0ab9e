// main.cpp: the program entry.
#include "platform/stacks.h"
#include "toplevel/toplevel.h"

// Evaluation recurses natively, so the whole interpreter runs on a stack of its own.
int main(int argc, char** argv) { return run_on_evaluation_stack(klyve_main, argc, argv); }
