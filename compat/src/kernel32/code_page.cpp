// kernel32's ANSI code page. The layer always runs as code page 936 (GBK),
// the code page of the program's text, whatever the host's locale: the
// display back ends convert at the terminal.
#include <windows.h>

// GBK's lead bytes: the first byte of every two-byte character. A single
// byte is ASCII (below 0x80); 0x80 and 0xFF begin no character.
BOOL WINAPI IsDBCSLeadByte(BYTE c) { return c >= 0x81 && c <= 0xFE ? TRUE : FALSE; }
