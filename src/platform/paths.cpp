// paths.cpp: the installed files found from the interpreter's own place, since an
// install may go to another prefix than the one the build was configured for
// (cmake --install --prefix).
#include "platform/paths.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "klyve_paths.h"
#include "platform/files.h"

// The directory of the running executable, with its final '/', or "".
static const char* executable_dir() {
    static char dir[PATH_MAX];
    static bool done = false;
    if (done) return dir;
    done = true;
    ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
    if (n <= 0) n = 0;
    dir[n] = '\0';
    char* slash = std::strrchr(dir, '/');
    if (slash) slash[1] = '\0';
    else dir[0] = '\0';
    return dir;
}

// The first of the candidates that exists, its path made canonical (no "bin/..").
// The candidates are the relative path from the executable's directory, then the
// absolute ones; when none exists, the last. True when an installed one was found.
static bool choose(char* out, size_t size, const char* from_bindir, const char* installed,
                   const char* built) {
    char candidate[PATH_MAX];
    const char* dir = executable_dir();
    if (*dir) {
        std::snprintf(candidate, sizeof candidate, "%s%s", dir, from_bindir);
        char resolved[PATH_MAX];
        if (file_kind(candidate) != FILE_ABSENT && realpath(candidate, resolved)) {
            std::snprintf(out, size, "%s", resolved);
            return true;
        }
    }
    bool found = file_kind(installed) != FILE_ABSENT;
    std::snprintf(out, size, "%s", found ? installed : built);
    return found;
}

const char* library_file() {
    static char path[PATH_MAX];
    if (!*path)
        choose(path, sizeof path, KLYVE_LIBRARY_FROM_BINDIR, KLYVE_INSTALLED_LIBRARY,
               KLYVE_BUILT_LIBRARY);
    return path;
}

const char* documentation_dir() {
    static char path[PATH_MAX];
    if (!*path)
        choose(path, sizeof path, KLYVE_DOCDIR_FROM_BINDIR, KLYVE_INSTALLED_DOCDIR,
               KLYVE_SOURCE_DOCDIR);
    return path;
}

const char* manual_page() {
    static char path[PATH_MAX];
    static bool installed = false;
    if (!*path)
        installed = choose(path, sizeof path, KLYVE_MANUAL_FROM_BINDIR, KLYVE_INSTALLED_MANUAL,
                           KLYVE_SOURCE_DOCDIR "/klyve.1");
    return installed ? nullptr : path;
}
