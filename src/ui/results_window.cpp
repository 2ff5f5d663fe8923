/* The results window: the sorted list that the worker fills, Close, Save to
 * file, and Copy from the context menu. */
#include <winsock2.h>
#include <windows.h>

#include "blacklist/blacklist_query.h"
#include "locdb/location_db.h"
#include "resource.h"
#include "run_state.h"
#include "ui/ui.h"

/* The results window is a modeless dialog shown while the main window's
 * modal loop runs, and a modal loop passes dialog keys (Tab, Shift-Tab,
 * Enter, Esc) to its own dialog only. This hook on the UI thread sees what
 * the dialog loops take and passes the results window's messages to
 * IsDialogMessageA, so those keys work there too. */
static HWND KeysWindow;
static HHOOK KeysHook;

static LRESULT CALLBACK ResultsKeysProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == MSGF_DIALOGBOX && KeysWindow != NULL && IsDialogMessageA(KeysWindow, (MSG *)lParam))
        return 1;
    return CallNextHookEx(KeysHook, code, wParam, lParam);
}

/* Without the hook the window still works with the mouse and the list's
 * arrow keys, so a failure to set it is not an error worth a message. */
static void GiveDialogKeys(HWND window)
{
    KeysWindow = window;
    KeysHook = SetWindowsHookExA(WH_MSGFILTER, ResultsKeysProc, NULL, GetCurrentThreadId());
}

static void TakeDialogKeysBack(void)
{
    if (KeysHook != NULL)
        UnhookWindowsHookEx(KeysHook);
    KeysHook = NULL;
    KeysWindow = NULL;
}

/* A menu asked for from the keyboard comes without a position, (-1, -1),
 * and opens by the line the keyboard is on: just under the list's caret
 * line, at the list's left edge, so the line stays in sight. With no lines
 * it opens at the top left of the window's client area. */
static POINT KeyboardMenuPoint(HWND window)
{
    HWND list = GetDlgItem(window, IDC_RESULT_LIST);
    LRESULT caret = SendMessageA(list, LB_GETCARETINDEX, 0, 0);
    RECT line;
    POINT at = {0, 0};

    if (SendMessageA(list, LB_GETCOUNT, 0, 0) > 0 && caret != LB_ERR &&
        SendMessageA(list, LB_GETITEMRECT, (WPARAM)caret, (LPARAM)&line) != LB_ERR) {
        at.x = line.left;
        at.y = line.bottom;
        ClientToScreen(list, &at);
    } else {
        ClientToScreen(window, &at);
    }
    return at;
}

/* A pop-up menu opens with no line highlighted, so that Enter at once would
 * only close it. One asked for from the keyboard is for the keyboard: a Down
 * posted before it opens is the first key its loop takes, and the menu
 * opens on its first line, Copy, which Enter then chooses. A right click
 * leaves it with none, as menus open for the mouse. */
static void ShowContextMenu(HWND window, LPARAM lParam)
{
    HMENU menu = LoadMenuA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDR_RESULTS_MENU));
    POINT at;

    at.x = (short)LOWORD(lParam);
    at.y = (short)HIWORD(lParam);
    if (at.x == -1 && at.y == -1) {
        at = KeyboardMenuPoint(window);
        PostMessageA(window, WM_KEYDOWN, VK_DOWN, 1);
    }
    TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, at.x, at.y, 0, window, NULL);
    DestroyMenu(menu);
}

/* Stops a worker that still runs (one that ended itself reports the same
 * code) before the input copy it reads is released and before the main
 * window can start another run. TerminateThread only starts the stop, and
 * a stopped thread releases nothing, so Close waits for the end and then
 * closes the connection the worker may have had open, and the file and
 * block of a database load it was in the middle of. */
static void StopWorker(void)
{
    DWORD code = 0;

    if (!GetExitCodeThread(Run.worker, &code) || code != STILL_ACTIVE)
        return;
    if (TerminateThread(Run.worker, STILL_ACTIVE)) {
        WaitForSingleObject(Run.worker, INFINITE);
        CloseStoppedQuery();
        ReleaseStoppedLoad();
    }
    if (Run.wildcardList != NULL) {
        GlobalFree(Run.wildcardList);
        Run.wildcardList = NULL;
    }
}

static void CloseResults(HWND window)
{
    StopWorker();
    if (Run.worker != NULL) {
        CloseHandle(Run.worker);
        Run.worker = NULL;
    }
    GlobalFree(Run.inputCopy);
    Run.inputCopy = NULL;
    EnableWindow(Run.mainWindow, TRUE);
    EndDialog(window, IDCANCEL);
    DestroyWindow(window);
    Run.resultsWindow = NULL;
}

static void OnResultsCommand(HWND window, WORD command)
{
    switch (command) {
    case IDCANCEL:
        CloseResults(window);
        break;
    case IDC_SAVE:
        SaveResults(window);
        break;
    case IDM_COPY:
        CopySelectedResults(window);
        break;
    default:
        break;
    }
}

INT_PTR CALLBACK ResultsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CONTEXTMENU:
        ShowContextMenu(window, lParam);
        return TRUE;
    case WM_INITDIALOG:
        SetWindowIcons(window);
        GiveDialogKeys(window);
        return TRUE;
    case WM_DESTROY:
        TakeDialogKeysBack();
        return FALSE;
    case WM_COMMAND:
        OnResultsCommand(window, LOWORD(wParam));
        return FALSE;
    default:
        return FALSE;
    }
}
