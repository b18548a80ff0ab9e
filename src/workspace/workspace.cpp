// workspace.cpp: Workspace files. Until the image format is written, no file
// can be saved or restored.
#include "workspace/workspace.h"

bool save_workspace(const char*) { return false; }
bool restore_workspace(const char*) { return false; }
