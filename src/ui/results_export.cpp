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
/* The file a Save writes first: its folder, then "quorvane-save-", eight
 * hex digits and ".tmp". */
#define TEMP_NAME_SIZE 27
#define TEMP_PATH_SIZE (SAVE_PATH_SIZE + TEMP_NAME_SIZE)
#define REASON_SIZE 256
#define FAILURE_TEXT_SIZE (SAVE_PATH_SIZE + REASON_SIZE + 64)
#define KEPT_TEXT_SIZE (SAVE_PATH_SIZE + TEMP_PATH_SIZE + REASON_SIZE + 128)

static const char SaveFilter[] = "文本文件（*.txt）\0*.txt\0";
/* What the Save As dialog adds to a name typed without an extension, so
 * that its question about replacing a file concerns the file written. */
static const char DefaultExtension[] = "txt";
static const char TextExtension[] = ".txt";
static const char TempNameFormat[] = "quorvane-save-%08lx.tmp";
static const char SaveFailedFormat[] = "结果没有保存到文件 %s：\r\n%s";
static const char NotSavedFormat[] = "结果没有保存：\r\n%s";
static const char PathTooLongText[] = "所选文件的路径太长。";
static const char DialogFailedFormat[] = "“另存为”对话框出错（错误代码 %lu）。";
static const char NotLocalText[] = "只能保存到本机磁盘上的文件。";
static const char ReadOnlyText[] = "文件是只读的，没有替换它。";
static const char KeptInTempFormat[] =
    "结果保存在文件 %s 中，\r\n但没能把它改名为 %s，那个名字下原来的文件已经不在了：\r\n%s";
static const char ReplaceQuestionFormat[] = "%s 已存在。\r\n要替换它吗？";
static const char ReplaceCaption[] = "确认另存为";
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

/* A dialog that fails may leave the buffer changed (one whose path does not
 * fit puts the size it needs in the first two bytes), so the path chosen
 * last is put back for the next dialog to offer. */
const char *ChooseSaveFile(HWND owner)
{
    static char offered[SAVE_PATH_SIZE];
    OPENFILENAMEA dialog;

    memcpy(offered, Run.savePath, SAVE_PATH_SIZE);
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = SaveFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = Run.savePath;
    dialog.nMaxFile = SAVE_PATH_SIZE;
    dialog.Flags = OFN_OVERWRITEPROMPT;
    dialog.lpstrDefExt = DefaultExtension;
    if (GetSaveFileNameA(&dialog))
        return Run.savePath;
    if (CommDlgExtendedError() != 0)
        memcpy(Run.savePath, offered, SAVE_PATH_SIZE);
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

/* The name of the file a Save to path writes first: in the path's folder,
 * saying whose it is, and the same for every Save to that name (a hash of
 * it), so that a Save finds what one cut short left there. */
static void FormTempPath(const char *path, char *tempPath)
{
    size_t folderLength = FolderPartLength(path);
    unsigned long hash = 2166136261ul;
    const char *p;

    for (p = path + folderLength; *p != '\0'; p++)
        hash = ((hash ^ (unsigned char)*p) * 16777619ul) & 0xFFFFFFFFul;
    memcpy(tempPath, path, folderLength);
    snprintf(tempPath + folderLength, TEMP_NAME_SIZE, TempNameFormat, hash);
}

/* Makes the temporary file. One already there under the name is what a Save
 * to the same file left when it was cut short: it goes. On Windows a Save
 * still writing it (another copy of the program) holds it open, and it
 * stays; elsewhere that Save finds its file gone and says so. */
static HANDLE CreateTempFile(const char *tempPath)
{
    HANDLE file =
        CreateFileA(tempPath, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);

    if (file == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) &&
        DeleteFileA(tempPath))
        file =
            CreateFileA(tempPath, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    return file;
}

/* Writes the list into a new temporary file and closes it: every byte
 * written, on the disk and closed, or the error that stopped it. *made
 * says whether the file was made, and so must go should the Save fail. */
static DWORD WriteTempFile(HWND list, const char *tempPath, int *made)
{
    SaveOutput out;

    *made = 0;
    out.file = CreateTempFile(tempPath);
    if (out.file == INVALID_HANDLE_VALUE)
        return LastErrorOr(ERROR_ACCESS_DENIED);
    *made = 1;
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

/* Says that the list was not saved, and why, over the results window: the
 * file's name when there is one. */
static void ShowNotSaved(HWND resultsWindow, const char *path, const char *reason)
{
    char text[FAILURE_TEXT_SIZE];

    if (path != NULL)
        snprintf(text, sizeof text, SaveFailedFormat, path, reason);
    else
        snprintf(text, sizeof text, NotSavedFormat, reason);
    MessageBoxA(resultsWindow, text, WarningCaption, MB_ICONERROR);
}

/* The system's text for error, or its number where it has none. */
static void FormReason(DWORD error, char *reason)
{
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  error, 0, reason, REASON_SIZE, NULL);

    /* The system's texts end in a line break. */
    while (length > 0 &&
           (reason[length - 1] == '\r' || reason[length - 1] == '\n' || reason[length - 1] == ' '))
        length--;
    reason[length] = '\0';
    if (length == 0)
        snprintf(reason, REASON_SIZE, ErrorCodeFormat, (unsigned long)error);
}

/* Says that the list was not saved, naming the file and the system's
 * reason, over the results window. */
static void ShowSaveFailure(HWND resultsWindow, const char *path, DWORD error)
{
    char reason[REASON_SIZE];

    FormReason(error, reason);
    ShowNotSaved(resultsWindow, path, reason);
}

/* Says where the list is when its file could not take the chosen name,
 * which the old file has lost. */
static void ShowKeptInTemp(HWND resultsWindow, const char *path, const char *tempPath, DWORD error)
{
    char reason[REASON_SIZE];
    char text[KEPT_TEXT_SIZE];

    FormReason(error, reason);
    snprintf(text, sizeof text, KeptInTempFormat, tempPath, path, reason);
    MessageBoxA(resultsWindow, text, WarningCaption, MB_ICONERROR);
}

/* Why the dialog gave no path: nothing to say when the person cancelled. */
static void ShowDialogFailure(HWND resultsWindow)
{
    char reason[REASON_SIZE];
    DWORD error = CommDlgExtendedError();

    if (error == 0)
        return;
    if (error == FNERR_BUFFERTOOSMALL)
        snprintf(reason, sizeof reason, "%s", PathTooLongText);
    else
        snprintf(reason, sizeof reason, DialogFailedFormat, (unsigned long)error);
    ShowNotSaved(resultsWindow, NULL, reason);
}

/* The dialog asked about the name it returned; when ".txt" was added after
 * it and that name is a file, the question is asked again about it. A
 * folder is not asked about: the Save fails there and says so. */
static int MayReplace(HWND resultsWindow, const char *path)
{
    char text[FAILURE_TEXT_SIZE];
    DWORD attributes = GetFileAttributesA(path);

    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 1;
    snprintf(text, sizeof text, ReplaceQuestionFormat, path);
    return MessageBoxA(resultsWindow, text, ReplaceCaption, MB_YESNO | MB_ICONWARNING) == IDYES;
}

/* Gives the written file the chosen name. An old file there is replaced
 * with ReplaceFileA, so that the new one keeps what the old one was (its
 * permissions, and through a link the link itself); a new name, or a
 * folder, which is refused, is moved onto. 0 once the file has the name, or
 * when the person has been told where the list is; otherwise the error,
 * with the old file as it was, and the written file is to go. */
static DWORD PutInPlace(HWND resultsWindow, const char *path, const char *tempPath)
{
    DWORD attributes = GetFileAttributesA(path);
    DWORD error;

    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return MoveFileExA(tempPath, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? 0
                   : LastErrorOr(ERROR_ACCESS_DENIED);
    if (ReplaceFileA(path, tempPath, NULL, 0, NULL, NULL))
        return 0;
    error = LastErrorOr(ERROR_UNABLE_TO_REMOVE_REPLACED);
    if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        return error;
    /* The old file no longer has the name (it is gone, or under a name the
     * system chose), and the list is only in the written file: it takes the
     * free name if it can, and is kept where it is if it cannot. */
    if (MoveFileExA(tempPath, path, MOVEFILE_WRITE_THROUGH))
        return 0;
    ShowKeptInTemp(resultsWindow, path, tempPath, LastErrorOr(ERROR_ACCESS_DENIED));
    return 0;
}

/* The list goes to a new file beside the chosen one, which takes the chosen
 * name in one step once the whole list is on the disk: a Save that fails
 * anywhere leaves the old file as it was, and its own file is removed.
 * Every Save that writes nothing, but for a cancelled one, says why. */
void SaveResults(HWND resultsWindow)
{
    char path[SAVE_PATH_SIZE];
    char tempPath[TEMP_PATH_SIZE];
    DWORD attributes;
    DWORD error;
    int made;

    snprintf(path, sizeof path, "%s", ChooseSaveFile(resultsWindow));
    if (path[0] == '\0') {
        ShowDialogFailure(resultsWindow);
        return;
    }
    /* The dialog gives a name typed bare its ".txt"; one typed with
     * another extension gets it here. */
    if (!EndsWithTxt(path)) {
        if (strlen(path) + sizeof TextExtension > sizeof path) {
            ShowNotSaved(resultsWindow, NULL, PathTooLongText);
            return;
        }
        strcat(path, TextExtension);
        if (!MayReplace(resultsWindow, path))
            return;
    }
    if (!IsSavablePath(path)) {
        ShowNotSaved(resultsWindow, path, NotLocalText);
        return;
    }
    /* Some systems let a rename replace a read-only file; it is refused
     * here alike on every one. */
    attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ShowNotSaved(resultsWindow, path, ReadOnlyText);
        return;
    }
    FormTempPath(path, tempPath);
    error = WriteTempFile(GetDlgItem(resultsWindow, IDC_RESULT_LIST), tempPath, &made);
    if (error == 0)
        error = PutInPlace(resultsWindow, path, tempPath);
    if (error != 0) {
        if (made)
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
