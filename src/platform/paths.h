// paths.h: where the files installed with the interpreter are, the Lisp library
// and the documentation, for an interpreter installed under a prefix and for one
// run from its build tree. The build names the places (klyve_paths.h).
#pragma once

// The library, tools.lsp, to name to a user: the one installed beside this
// interpreter (PREFIX/share/klyve for PREFIX/bin/klyve), else the one under the
// prefix the build was configured for, else the build tree's. Never allocates;
// the text lives as long as the process.
const char* library_file();
// The documentation: the installed directory (PREFIX/share/doc/klyve) found the
// same way, else the doc/ directory of the sources the build came from.
const char* documentation_dir();
// The manual page found the same way (PREFIX/share/man/man1/klyve.1), else the
// sources' doc/klyve.1; nullptr when it is installed, where `man klyve` finds it.
const char* manual_page();
