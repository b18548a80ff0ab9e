// main.cpp: the program entry.
#include "toplevel/toplevel.h"

int main(int argc, char** argv) { return klyve_main(argc, argv); }
