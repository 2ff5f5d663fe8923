/* Taking results out of the list: Save to file and Copy. Both read the list
 * without taking messages in between, so each sees one state of it. */
#include <winsock2.h>
#include <windows.h>
#include <commdlg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "resource.h"
#include "run_state.h"
#include "ui/ui.h"

#define LINE_BUFFER_SIZE 100
/* The lines go to the file this much at a time. */
#define WRITE_BUFFER_SIZE 65536
/* A temporary name is its folder and at most 14 bytes more. */
#define TEMP_PATH_SIZE (SAVE_PATH_SIZE + 14)
#define REASON_SIZE 256
#define FAILURE_TEXT_SIZE (SAVE_PATH_SIZE + REASON_SIZE + 64)

static const char SaveFilter[] = "文本文件（*.txt）\0*.txt\0";
static const char TextExtension[] = ".txt";
static const char TempPrefix[] = "qv";
static const char SaveFailedFormat[] = "结果没有保存到文件 %s：\r\n%s";
static const char ErrorCodeFormat[] = "错误代码 %lu";
static const char WarningCaption[] = "警告";

/* The lines on their way to the file. Save runs on the UI thread and takes
 * no messages while it writes, so one Save at a time uses it. */
static char WriteBuffer[WRITE_BUFFER_SIZE];

/* The file being written and the first failure, which ends the writing. */
typedef struct SaveOutput {
    HANDLE file;
    DWORD used;  /* bytes of WriteBuffer not yet written */
    DWORD error; /* 0 while everything has gone well */
} SaveOutput;

const char *ChooseSaveFile(HWND owner)
{
    OPENFILENAMEA dialog;

    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = SaveFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = Run.savePath;
    dialog.nMaxFile = SAVE_PATH_SIZE;
    dialog.Flags = OFN_OVERWRITEPROMPT;
    if (GetSaveFileNameA(&dialog))
        return Run.savePath;
    return "";
}

static int EndsWithTxt(const char *path)
{
    size_t length = strlen(path);

    return length >= 4 && memcmp(path + length - 4, TextExtension, 4) == 0;
}

/* The error a failed call left, or fallback should it have left none. */
static DWORD LastErrorOr(DWORD fallback)
{
    DWORD error = GetLastError();

    return error != 0 ? error : fallback;
}

/* Reads line i of the list whole: into buffer when it fits, otherwise into a
 * block from malloc that the caller frees. Null for a line that is gone, and
 * for a line there is no memory for, which also sets *noMemory. */
static char *ReadListLine(HWND list, int i, char *buffer, int *noMemory)
{
    LRESULT length = SendMessageA(list, LB_GETTEXTLEN, (WPARAM)i, 0);
    char *text = buffer;

    if (length < 0)
        return NULL;
    if (length >= LINE_BUFFER_SIZE) {
        text = (char *)malloc((size_t)length + 1);
        if (text == NULL) {
            *noMemory = 1;
            return NULL;
        }
    }
    text[0] = '\0';
    SendMessageA(list, LB_GETTEXT, (WPARAM)i, (LPARAM)text);
    return text;
}

static void FlushOutput(SaveOutput *out)
{
    DWORD written = 0;

    if (out->error != 0 || out->used == 0)
        return;
    if (!WriteFile(out->file, WriteBuffer, out->used, &written, NULL))
        out->error = LastErrorOr(ERROR_WRITE_FAULT);
    else if (written != out->used)
        out->error = ERROR_WRITE_FAULT;
    out->used = 0;
}

static void PutBytes(SaveOutput *out, const char *bytes, size_t length)
{
    while (length > 0 && out->error == 0) {
        size_t room = WRITE_BUFFER_SIZE - out->used;
        size_t n = length < room ? length : room;

        memcpy(WriteBuffer + out->used, bytes, n);
        out->used += (DWORD)n;
        bytes += n;
        length -= n;
        if (out->used == WRITE_BUFFER_SIZE)
            FlushOutput(out);
    }
}

static void WriteListLines(HWND list, SaveOutput *out)
{
    char buffer[LINE_BUFFER_SIZE];
    int count = (int)SendMessageA(list, LB_GETCOUNT, 0, 0);
    int noMemory = 0;
    int i;

    for (i = 0; i < count && out->error == 0; i++) {
        char *line = ReadListLine(list, i, buffer, &noMemory);
        if (noMemory) {
            out->error = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        if (line == NULL)
            continue;
        /* CR LF written out, so the file is the same on every host. */
        PutBytes(out, line, strlen(line));
        PutBytes(out, "\r\n", 2);
        if (line != buffer)
            free(line);
    }
}

/* Writes the list into the temporary file that GetTempFileNameA made and
 * closes it: every byte written, on the disk and closed, or the error that
 * stopped it. */
static DWORD WriteTempFile(HWND list, const char *tempPath)
{
    SaveOutput out;

    out.file =
        CreateFileA(tempPath, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out.file == INVALID_HANDLE_VALUE)
        return LastErrorOr(ERROR_ACCESS_DENIED);
    out.used = 0;
    out.error = 0;
    WriteListLines(list, &out);
    FlushOutput(&out);
    if (out.error == 0 && !FlushFileBuffers(out.file))
        out.error = LastErrorOr(ERROR_WRITE_FAULT);
    /* A close that fails may have lost what it still held. */
    if (!CloseHandle(out.file) && out.error == 0)
        out.error = LastErrorOr(ERROR_WRITE_FAULT);
    return out.error;
}

/* Says that the list was not saved, naming the file and the system's
 * reason, over the results window. */
static void ShowSaveFailure(HWND resultsWindow, const char *path, DWORD error)
{
    char reason[REASON_SIZE];
    char text[FAILURE_TEXT_SIZE];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  error, 0, reason, sizeof reason, NULL);

    /* The system's texts end in a line break. */
    while (length > 0 &&
           (reason[length - 1] == '\r' || reason[length - 1] == '\n' || reason[length - 1] == ' '))
        length--;
    reason[length] = '\0';
    if (length == 0)
        snprintf(reason, sizeof reason, ErrorCodeFormat, (unsigned long)error);
    snprintf(text, sizeof text, SaveFailedFormat, path, reason);
    MessageBoxA(resultsWindow, text, WarningCaption, MB_ICONERROR);
}

/* The list goes to a new file beside the chosen one, which takes the chosen
 * name in one step once the whole list is on the disk: a Save that fails
 * anywhere leaves the old file as it was, and its own file is removed. */
void SaveResults(HWND resultsWindow)
{
    char path[SAVE_PATH_SIZE];
    char folder[SAVE_PATH_SIZE];
    char tempPath[TEMP_PATH_SIZE];
    size_t folderLength;
    DWORD error;

    snprintf(path, sizeof path, "%s", ChooseSaveFile(resultsWindow));
    if (!EndsWithTxt(path)) {
        if (strlen(path) + sizeof TextExtension > sizeof path)
            return;
        strcat(path, TextExtension);
    }
    if (!IsSavablePath(path))
        return;
    folderLength = FolderPartLength(path);
    memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';
    if (GetTempFileNameA(folder, TempPrefix, 0, tempPath) == 0) {
        ShowSaveFailure(resultsWindow, path, LastErrorOr(ERROR_ACCESS_DENIED));
        return;
    }
    error = WriteTempFile(GetDlgItem(resultsWindow, IDC_RESULT_LIST), tempPath);
    if (error == 0 &&
        !MoveFileExA(tempPath, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = LastErrorOr(ERROR_ACCESS_DENIED);
    if (error != 0) {
        DeleteFileA(tempPath);
        ShowSaveFailure(resultsWindow, path, error);
    }
}

/* The clipboard text: every selected line and its CR LF, then a zero byte.
 * The block is sized from the lines themselves, however long they are. */
static HGLOBAL BuildSelectionText(HWND list, const int *indices, int count)
{
    SIZE_T size = 0;
    SIZE_T used = 0;
    HGLOBAL block;
    char *text;
    int i;

    for (i = 0; i < count; i++) {
        LRESULT length = SendMessageA(list, LB_GETTEXTLEN, (WPARAM)indices[i], 0);
        if (length >= 0)
            size += (SIZE_T)length + 2;
    }
    if (count > 0)
        size += 1;
    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, size);
    if (block == NULL)
        return NULL;
    text = (char *)GlobalLock(block);
    for (i = 0; i < count && text != NULL; i++) {
        if (SendMessageA(list, LB_GETTEXTLEN, (WPARAM)indices[i], 0) < 0)
            continue;
        used += (SIZE_T)SendMessageA(list, LB_GETTEXT, (WPARAM)indices[i], (LPARAM)(text + used));
        memcpy(text + used, "\r\n", 2);
        used += 2;
    }
    GlobalUnlock(block);
    return block;
}

/* Gives the block to the clipboard; zero when the clipboard did not take
 * it. While another program holds the clipboard open nothing is touched:
 * some systems would take the data even though the clipboard is not ours. */
static int PutOnClipboard(HWND owner, HGLOBAL block)
{
    int taken;

    if (!OpenClipboard(owner))
        return 0;
    EmptyClipboard();
    taken = SetClipboardData(CF_TEXT, block) != NULL;
    CloseClipboard();
    return taken;
}

void CopySelectedResults(HWND resultsWindow)
{
    HWND list = GetDlgItem(resultsWindow, IDC_RESULT_LIST);
    int count = (int)SendMessageA(list, LB_GETSELCOUNT, 0, 0);
    int *indices;
    HGLOBAL block;

    if (count < 0)
        count = 0;
    indices = (int *)GlobalAlloc(GMEM_ZEROINIT, (SIZE_T)count * sizeof(int));
    if (indices == NULL)
        return;
    count = (int)SendMessageA(list, LB_GETSELITEMS, (WPARAM)count, (LPARAM)indices);
    if (count < 0)
        count = 0;
    block = BuildSelectionText(list, indices, count);
    if (block != NULL && !PutOnClipboard(resultsWindow, block))
        GlobalFree(block);
    GlobalFree(indices);
}
