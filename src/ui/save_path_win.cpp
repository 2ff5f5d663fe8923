/* Save to file writes only to a drive path such as D:\results.txt: the third
 * byte is a backslash. A cancelled dialog (".txt") and a network path
 * (\\server\...) fail this test. */
#include "ui/ui.h"

int IsSavablePath(const char *path)
{
    return path[0] != '\0' && path[1] != '\0' && path[2] == '\\';
}

/* A backslash can be the second byte of a GBK character, so the path is
 * walked a character at a time rather than searched for the byte. */
size_t FolderPartLength(const char *path)
{
    size_t length = 0;
    size_t i = 0;

    while (path[i] != '\0') {
        if (IsDBCSLeadByte((BYTE)path[i]) && path[i + 1] != '\0') {
            i += 2;
            continue;
        }
        if (path[i] == '\\' || path[i] == '/')
            length = i + 1;
        i++;
    }
    return length;
}
