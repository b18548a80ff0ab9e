// startup.h: the start of the interpreter's state, the one place where the
// routines of the floors above are registered with those below.
#pragma once

// Memory, the debugging state, then the world: restored from DEFAULT_WORKSPACE
// (true) or built afresh (false). Registers first, once for the process, the
// collector's root markers and its report and hook, the variables of an object
// frame and what the break keys do.
bool init_system();
