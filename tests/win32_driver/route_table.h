// The block of memory that the driver shares with its hook inside the
// program, named per program process: the connect routes, and what the
// hook reads for the driver (the live objects, the open menu).
#pragma once

#include <windows.h>

#define QV_ROUTE_TABLE_NAME "qv-automation-routes-%lu"  // the program's process id
#define QV_MAX_ROUTES 16

typedef struct QvRoute {
    ULONG addr;  // network byte order, as in a sockaddr_in
    USHORT port;
    ULONG to_addr;
    USHORT to_port;  // 0: connections fail as refused ones do
} QvRoute;

// The program's live objects, as the hook counts them; filled in on asking.
typedef struct QvLiveCounts {
    LONG blocks;   // GlobalAlloc blocks not freed, the clipboard's included
    LONG threads;  // CreateThread threads not yet ended
    LONG handles;  // their handles not yet closed
    LONG sockets;  // sockets not yet closed
} QvLiveCounts;

// The items of the open popup menu, as the hook read them; filled in on
// asking.
#define QV_MAX_MENU_ITEMS 16
#define QV_MENU_TEXT_SIZE 128
typedef struct QvMenuItems {
    LONG count;
    UINT ids[QV_MAX_MENU_ITEMS];                       // 0xFFFFFFFF for a submenu
    char texts[QV_MAX_MENU_ITEMS][QV_MENU_TEXT_SIZE];  // the program's 8-bit text
} QvMenuItems;

// A call that the hook's own thread in the program carries out for the
// driver: the driver fills in what and argument and a new sequence number,
// then sets the call event; the hook sets result and done (the sequence it
// finished), then the done event.
enum QvHookCallWhat { QV_CALL_COUNT_LIVE = 1, QV_CALL_READ_MENU, QV_CALL_MESSAGE_BOX_STYLE };
#define QV_CALL_EVENT_NAME "qv-automation-call-%lu"  // the program's process id
#define QV_DONE_EVENT_NAME "qv-automation-done-%lu"
typedef struct QvHookCall {
    LONG what;
    DWORD argument;  // a window handle
    volatile LONG sequence;
    volatile LONG done;
    DWORD result;
} QvHookCall;

typedef struct QvRouteTable {
    volatile LONG count;
    QvRoute routes[QV_MAX_ROUTES];
    QvLiveCounts live;
    QvMenuItems menu;
    QvHookCall call;
} QvRouteTable;
