/* Save to file writes only to a full local path: on POSIX hosts an absolute
 * path, but not one that begins with two slashes, which some systems take
 * for a network name. */
#include <string.h>

#include "ui/ui.h"

int IsSavablePath(const char *path)
{
    return path[0] == '/' && path[1] != '/';
}

size_t FolderPartLength(const char *path)
{
    const char *slash = strrchr(path, '/');

    return slash == NULL ? 0 : (size_t)(slash - path) + 1;
}
