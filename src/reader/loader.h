// loader.h: loading source files expression by expression.
#pragma once

// True when the whole file was read and evaluated; false when it could not be
// opened or a trapped error ended the load.
bool load_file(const char* name, bool verbose, bool print);
