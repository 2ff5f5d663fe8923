// The automation protocol's requests and replies (PROTOCOL.md), shared by
// the layer's automation back end and the Win32 driver: a request line
// split into its fields, the arguments read from them, the command found
// in a server's table and run, and the reply's forms. Each server keeps
// only its commands' handlers.
//
// Plain C++, like wire_text.cpp: the driver builds it with MinGW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace compat {
namespace automation {

struct Reply {
    std::string text;
    void ok() { text = "ok\n"; }
    // Fields follow, the last of which may be the empty text.
    void ok(const std::string &fields) { text = "ok " + fields + "\n"; }
    void error(const char *reason) { text = std::string("error ") + reason + "\n"; }
    // "ok N", the fields after it if any, and then the N record lines.
    void records(const std::vector<std::string> &lines, const std::string &fields = "");
};

// A request's fields; the first is the command's name.
using Args = std::vector<std::string>;

// Each reads args[index] into its value; otherwise the reply says
// bad-request and the result is false.
bool handle_arg(const Args &args, size_t index, uintptr_t *handle, Reply *reply);
// A decimal in lo..hi; a minus sign only where lo is negative.
bool int_arg(const Args &args, size_t index, long long lo, long long hi, long long *value,
             Reply *reply);
bool text_arg(const Args &args, size_t index, std::string *text, Reply *reply);
// "0" or "1".
bool flag_arg(const Args &args, size_t index, bool *value, Reply *reply);
// "a.b.c.d", in network byte order (dotted_quad.h).
bool ipv4_arg(const Args &args, size_t index, uint32_t *addr, Reply *reply);

// The record lines of the replies that list records, field by field as
// PROTOCOL.md gives them; texts are raw bytes, escaped here.
struct WindowRecord {  // `windows`
    uintptr_t hwnd;
    std::string class_name;
    uintptr_t owner;
    unsigned long long thread;
    bool enabled, visible;
    std::string title;
};
std::string record_line(const WindowRecord &w);
struct ChildRecord {  // `children`
    uintptr_t hwnd;
    long long id;
    std::string class_name;
    bool enabled, visible;
    std::string text;
};
std::string record_line(const ChildRecord &c);
struct ListRecord {  // `list`
    bool selected;
    std::string text;
};
std::string record_line(const ListRecord &l);
struct MenuRecord {  // `menu`
    unsigned long long id;
    std::string text;
};
std::string record_line(const MenuRecord &m);

// `menu`'s reply: its items and the menu's top left corner on the screen.
void menu_reply(const std::vector<MenuRecord> &items, long long left, long long top, Reply *reply);

// `hello`, the same from every server.
void hello(const Args &args, Reply *reply);

struct Command {
    const char *name;
    size_t fields;  // the command's own name included
    void (*run)(const Args &args, Reply *reply);
};

// The reply to a request line (without its LF; a CR before it is left
// out): unknown-command for a name not in the table, bad-request for a
// request with more or fewer fields than its command takes; otherwise the
// command's handler gives it.
std::string answer(const std::string &line, const Command *commands, size_t count);

template <size_t N>
std::string answer(const std::string &line, const Command (&commands)[N]) {
    return answer(line, commands, N);
}

}  // namespace automation
}  // namespace compat
