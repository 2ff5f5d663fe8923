/*
 * windows.h for POSIX hosts: our own declarations of the Win32 subset that
 * Quorvane calls. Values of constants and layouts of structures are those a
 * Win32 program expects; the implementations live in compat/src.
 *
 * Integer widths follow Win32 (DWORD and LONG are 32 bits), not the LP64
 * host, so code written for Windows keeps its meaning here.
 */
#ifndef QV_COMPAT_WINDOWS_H
#define QV_COMPAT_WINDOWS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <winerror.h>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define WINAPIV

/* ---- basic types ---- */
typedef int BOOL;
/* BYTE, WORD and WCHAR rely on char being 8 bits and short being 16 bits, as on every POSIX host
   this layer targets. WCHAR is kept as unsigned short rather than wchar_t so that it keeps Win32's
   two-byte size. */
typedef unsigned char BYTE;
typedef unsigned short WORD;
/* Because DWORD is uint32_t, arithmetic wraps at 2^32 as it does on Win32. For example, (DWORD)-1
   is 0xFFFFFFFF, the bit pattern shared by INFINITE, WAIT_FAILED and INVALID_FILE_ATTRIBUTES. */
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
typedef unsigned short WCHAR;
/* The _PTR types, WPARAM and LPARAM are pointer-sized, 64 bits on LP64, so a pointer passed
   through a message parameter or a window long survives the round trip intact. */
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef DWORD_PTR *PDWORD_PTR;
typedef size_t SIZE_T;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef void *HANDLE;
typedef HANDLE HGLOBAL;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef DWORD *LPDWORD;

/* Each handle kind is a pointer to its own incomplete struct, so passing an HMENU where an HWND is
   expected is a type error. HMODULE and HCURSOR are plain aliases and convert freely. */
typedef struct HWND__ *HWND;
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HMENU__ *HMENU;
typedef struct HICON__ *HICON;
typedef HICON HCURSOR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Each argument is cut to a byte before it is combined. For example, MAKEWORD(2, 2) gives 0x0202,
   the form of the version number that WSAStartup takes. */
#define MAKEWORD(lo, hi) ((WORD)(((BYTE)(lo)) | (((WORD)((BYTE)(hi))) << 8)))
/* The result is built in DWORD and then cast to LONG. MAKELONG(0x1234, 0xABCD) gives the bits
   0xABCD1234, which as a 32-bit LONG is negative. */
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
/* The argument goes through DWORD_PTR, so pointers and negative LPARAMs are accepted. LOWORD(-1)
   gives 0xFFFF. */
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
/* The mask after the shift drops everything above bit 31 of a 64-bit value: HIWORD(0x100020003)
   gives 0x0002, not 0x0002 with bits carried down. */
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
/* Going through DWORD zero-extends the result. MAKELPARAM(0, 0x8000) gives the positive 64-bit
   value 0x80000000, not a sign-extended negative one. */
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
/* The id is cut to a WORD, so MAKEINTRESOURCE(0x10065) names resource 0x65. The resulting pointer
   value is always below 0x10000, which IS_INTRESOURCE relies on. */
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
/* This holds for any value below 0x10000, including a null pointer, so a null name counts as an
   integer resource here. */
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

/* Both fields are 32-bit LONGs, so POINT and RECT keep Win32's 8- and 16-byte layouts on LP64
   hosts. */
typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;

/* ---- kernel32: threads and waits ---- */
#define STILL_ACTIVE 259
/* INFINITE, an argument, and WAIT_FAILED, a return value, share one value. Which is meant depends
   on whether it is being passed in or returned. */
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
/* With this flag the new thread is made but does not run its start routine until it is resumed. */
#define CREATE_SUSPENDED 0x4u

/* This follows Win32's field order. The pointer member makes the struct 24 bytes on LP64 rather
   than 12. */
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* In Win32 the start routine's return value becomes the thread's exit code, which
   GetExitCodeThread reports. */
typedef DWORD(WINAPI *PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

/* Each thread made here counts in CompatGetResourceCounts().threads until it ends. Its start is
   the first stop point that CompatParkNextThreadAt counts. */
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId);
/* The standard attribute tells the compiler that control never returns, so code after a call needs
   no return path. */
[[noreturn]] void WINAPI ExitThread(DWORD dwExitCode);
/* According to the seams header, a thread stopped this way ends at one of its stop points: its
   start, a socket call that starts something, or a blocking wait such as CompatWaitWindowChange. */
BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
HANDLE WINAPI GetCurrentThread(void);
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetThreadId(HANDLE hThread);
/* CloseHandle also closes the file handles from CreateFileA. Every kernel handle stays in
   CompatGetResourceCounts().handles until it passes through here. */
BOOL WINAPI CloseHandle(HANDLE hObject);
/* This is a blocking wait, so its start is a stop point. It returns WAIT_OBJECT_0, WAIT_TIMEOUT or
   WAIT_FAILED. */
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

/* ---- kernel32: global memory ---- */
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_DDESHARE 0x2000u
#define GMEM_SHARE GMEM_DDESHARE
/* GHND is 0x0042 (moveable and zeroed); GPTR is 0x0040, because GMEM_FIXED adds no bits. */
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

/* Each block stays in CompatGetResourceCounts().global_blocks until GlobalFree, including blocks
   handed to SetClipboardData. */
HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID WINAPI GlobalLock(HGLOBAL hMem);
BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
/* GlobalFree is a release call and not a stop point, so a thread being terminated cannot end
   inside it. */
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
SIZE_T WINAPI GlobalSize(HGLOBAL hMem);

/* ---- kernel32: files ---- */
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
/* Compare with this value using ==. Since all 32 bits are set, a bit test such as &
   FILE_ATTRIBUTE_DIRECTORY would also succeed on failure. */
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);

/* Files: a handle from CreateFileA is a kernel handle that CloseHandle
 * closes. Synchronous access only: an OVERLAPPED is refused. */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
/* The dispositions are small enumerated values, not bits, so they cannot be ORed together.
   CREATE_NEW | CREATE_ALWAYS gives 3, which is OPEN_EXISTING. */
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
/* This is -1 as a pointer, distinct from NULL. In Win32, CreateFileA reports failure with this
   value, so its result must be checked against it rather than against NULL. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
/* A real file whose low 32 bits of size are 0xFFFFFFFF returns the same value, so in Win32 only
   GetLastError tells the two apart. */
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFFu)
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
#define REPLACEFILE_WRITE_THROUGH 0x00000001u
#define REPLACEFILE_IGNORE_MERGE_ERRORS 0x00000002u
#define REPLACEFILE_IGNORE_ACL_ERRORS 0x00000004u

/* The struct is left incomplete, so this header can name pointers to it but cannot build one. */
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
/* The size is split across 32-bit halves: the low DWORD is returned and the high DWORD goes to
   lpFileSizeHigh. */
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
BOOL WINAPI ReplaceFileA(LPCSTR lpReplacedFileName, LPCSTR lpReplacementFileName,
                         LPCSTR lpBackupFileName, DWORD dwReplaceFlags, LPVOID lpExclude,
                         LPVOID lpReserved);
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                             LPSTR lpTempFileName);

/* ---- kernel32: the texts of error codes ---- */
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define LANG_NEUTRAL 0x00
#define LANG_CHINESE 0x04
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_CHINESE_SIMPLIFIED 0x02
#define SUBLANG_ENGLISH_US 0x01
/* The primary language is in the low 10 bits and the sublanguage in the top 6.
   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) is 0x0409, and MAKELANGID(LANG_CHINESE,
   SUBLANG_CHINESE_SIMPLIFIED) is (2 << 10) | 4 = 0x0804. */
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
/* This keeps the low 10 bits: 0x0804 & 0x3ff is 0x004, which is LANG_CHINESE. */
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3ff)
typedef WORD LANGID;

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list *Arguments);

/* ---- kernel32: modules ---- */
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);

/* ---- kernel32: the language of the user interface ---- */
LANGID WINAPI GetUserDefaultUILanguage(void);

/* ---- kernel32: the ANSI code page (936, GBK, on this layer) ---- */
BOOL WINAPI IsDBCSLeadByte(BYTE TestChar);

/* ---- user32: messages ---- */
typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL(CALLBACK *WNDENUMPROC)(HWND, LPARAM);

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

/* Virtual-key codes of the keys the dialog manager, the controls and the
 * display back ends know. */
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_APPS 0x5D
#define VK_F10 0x79

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_CONTEXTMENU 0x007B
#define WM_SETICON 0x0080
#define WM_NCDESTROY 0x0082
/* WM_KEYFIRST and WM_KEYLAST bound the key messages, so passing both as the filter range of
   GetMessageA or PeekMessageA selects keyboard input only. */
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_KEYLAST 0x0109
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_MENUSELECT 0x011F
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MOUSEWHEEL 0x020A
#define WM_PASTE 0x0302
/* WM_USER begins the range for private messages of a window class; DM_GETDEFID below is WM_USER +
   0 = 0x0400. WM_APP begins the range left to the application. */
#define WM_USER 0x0400
#define WM_APP 0x8000

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
/* One wheel notch has a magnitude of WHEEL_DELTA in the signed high word of a WM_MOUSEWHEEL
   wParam. */
#define WHEEL_DELTA 120

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLPOSTMESSAGE 0x0100u
/* QS_ALLINPUT has bits 0 to 7 and 0x0400 set, but not QS_ALLPOSTMESSAGE. QS_ALLEVENTS is the same
   value minus 0x40, leaving out only QS_SENDMESSAGE. */
#define QS_ALLINPUT 0x04FFu
#define QS_ALLEVENTS 0x04BFu
#define MAXIMUM_WAIT_OBJECTS 64
#define HWND_BROADCAST ((HWND)(uintptr_t)0xffff)

/* The size fields come in the order cy, cx, y, x, the reverse of CreateWindowExA's X, Y, nWidth,
   nHeight. This is Win32's layout and must not be reordered. */
typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg);
BOOL WINAPI TranslateMessage(const MSG *lpMsg);
LRESULT WINAPI DispatchMessageA(const MSG *lpMsg);
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int nExitCode);
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                   UINT uTimeout, PDWORD_PTR lpdwResult);
LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                   LPARAM lParam);
DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE *pHandles, BOOL fWaitAll,
                                       DWORD dwMilliseconds, DWORD dwWakeMask);
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                               LPARAM lParam);
BOOL WINAPI SendNotifyMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
DWORD WINAPI GetQueueStatus(UINT flags);

/* ---- user32: message filter hooks ---- */
typedef struct HHOOK__ *HHOOK;
typedef LRESULT(CALLBACK *HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
#define WH_MSGFILTER (-1)
#define MSGF_DIALOGBOX 0
#define MSGF_MENU 2
/* Each hook made here counts in CompatGetResourceCounts().hooks until UnhookWindowsHookEx removes
   it. */
HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk);
LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);
BOOL WINAPI CallMsgFilterA(LPMSG lpMsg, int nCode);

/* ---- user32: windows ---- */
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L

/* The indices are negative, and GWL_ID and GWLP_ID share -12, so either name selects the control
   id. */
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)
#define GWLP_WNDPROC (-4)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

#define ICON_SMALL 0
#define ICON_BIG 1

/* This fails with ERROR_NOT_ENOUGH_MEMORY for a top-level title that CompatRefuseWindowsTitled has
   set. Each window it makes counts in CompatGetResourceCounts().windows and advances
   CompatWindowChangeCount. */
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle,
                            int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                            HINSTANCE hInstance, LPVOID lpParam);
BOOL WINAPI DestroyWindow(HWND hWnd);
BOOL WINAPI IsWindow(HWND hWnd);
BOOL WINAPI IsWindowEnabled(HWND hWnd);
BOOL WINAPI IsWindowVisible(HWND hWnd);
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable);
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
int WINAPI GetDlgCtrlID(HWND hWnd);
HWND WINAPI GetParent(HWND hWnd);
HWND WINAPI GetWindow(HWND hWnd, UINT uCmd);
LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex);
LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong);
LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex);
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
int WINAPI GetWindowTextLengthA(HWND hWnd);
BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString);
UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
BOOL WINAPI EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam);
BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint);

/* ---- user32: list boxes ---- */
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LBS_EXTENDEDSEL 0x0800L

#define LB_ADDSTRING 0x0180
#define LB_RESETCONTENT 0x0184
#define LB_SETSEL 0x0185
#define LB_GETSEL 0x0187
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_GETSELCOUNT 0x0190
#define LB_GETSELITEMS 0x0191
#define LB_GETITEMRECT 0x0198
#define LB_GETCARETINDEX 0x019F
/* LB_ERR and LB_ERRSPACE are negative, so list-box results must be read as signed before being
   compared. */
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)
#define LBN_SELCHANGE 1

/* ---- user32: message boxes ---- */
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
/* The type mask selects the buttons and the icon mask selects the icon. MB_YESNO | MB_ICONQUESTION
   is 0x24; & MB_TYPEMASK gives 4 and & MB_ICONMASK gives 0x20. */
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
#define MB_ICONERROR 0x00000010L
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define MB_SYSTEMMODAL 0x00001000L

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

/* While the box's modal loop runs, CompatGetMessageBoxStyle returns this uType. The caption
   becomes the box's own text, and lpText becomes the text of child COMPAT_MESSAGE_BOX_TEXT_ID. */
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

/* ---- user32: dialogs ---- */
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_SETFONT 0x0040L
#define DS_MODALFRAME 0x0080L
#define DS_CENTER 0x0800L

#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
/* The button kind is style & BS_TYPEMASK. A default push button gives 1 and a plain one 0. */
#define BS_TYPEMASK 0x0000000FL
#define BN_CLICKED 0
#define BM_CLICK 0x00F5

#define ES_MULTILINE 0x0004L
#define ES_AUTOHSCROLL 0x0080L
#define ES_WANTRETURN 0x1000L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5

#define SS_LEFT 0x00000000L
#define SS_NOPREFIX 0x00000080L

#define DM_GETDEFID (WM_USER + 0)

/* Like CreateWindowExA, both dialog calls are refused when their title matches the one given to
   CompatRefuseWindowsTitled. */
HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);
BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg);
HWND WINAPI GetFocus(void);
HWND WINAPI SetFocus(HWND hWnd);

/* ---- user32: icons and menus ---- */
#define TPM_LEFTALIGN 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_RETURNCMD 0x0100L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_POPUP 0x00000010L
/* MF_END and MF_HILITE share 0x80, so which meaning applies depends on where the flag is read. */
#define MF_END 0x00000080L
#define MF_HILITE 0x00000080L

/* Icons and menus are looked up in the resources registered through CompatRegisterModuleResources. */
HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
HMENU WINAPI LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName);
HMENU WINAPI GetSubMenu(HMENU hMenu, int nPos);
BOOL WINAPI TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                           const RECT *prcRect);
BOOL WINAPI DestroyMenu(HMENU hMenu);
int WINAPI GetMenuItemCount(HMENU hMenu);
UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos);
int WINAPI GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags);

/* ---- user32: the clipboard ---- */
#define CF_TEXT 1

BOOL WINAPI OpenClipboard(HWND hWndNewOwner);
BOOL WINAPI EmptyClipboard(void);
/* The block given here is a GlobalAlloc block and stays in
   CompatGetResourceCounts().global_blocks. */
HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem);
HANDLE WINAPI GetClipboardData(UINT uFormat);
BOOL WINAPI CloseClipboard(void);

#endif /* QV_COMPAT_WINDOWS_H */
