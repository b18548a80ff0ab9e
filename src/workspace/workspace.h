// workspace.h: saving the whole heap to a file and restoring it.
#pragma once

bool save_workspace(const char* name);
bool restore_workspace(const char* name);   // false: the file cannot be opened
