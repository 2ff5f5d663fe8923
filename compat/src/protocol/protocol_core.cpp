/*
 * Serves the automation protocol. answer splits a request line into fields, finds the command by
 * its first field in the caller's table, checks the field count and runs the handler, which fills
 * a Reply. Handlers read their arguments with the *_arg helpers. On a bad field, each helper
 * writes bad-request into the same Reply and returns false, so a handler can simply return. Record
 * lines and menu_reply build the listing replies from wire_text's escaping and handle formatting.
 */
#include "protocol/protocol_core.h"

#include "protocol/dotted_quad.h"
#include "protocol/wire_text.h"

namespace compat {
namespace automation {

namespace {

// The error reasons the core gives; a handler names its own.
const char kBadRequest[] = "bad-request";
const char kUnknownCommand[] = "unknown-command";

constexpr int kProtocolVersion = 1;

// The field at index, or null (and bad-request) when the request has none.
const std::string *field(const Args &args, size_t index, Reply *reply) {
    // An index past the end means the request was too short. The reply is set here so every *_arg
    // helper reports it the same way.
    if (index < args.size()) return &args[index];
    reply->error(kBadRequest);
    return nullptr;
}

bool refuse(Reply *reply) {
    reply->error(kBadRequest);
    return false;
}

}  // namespace

void Reply::records(const std::vector<std::string> &lines, const std::string &fields) {
    // For example, lines {"a", "b"} with fields "10 20" give "ok 2 10 20\na\nb\n". With no fields
    // there is no trailing space after the count.
    text = "ok " + std::to_string(lines.size()) + (fields.empty() ? "" : " " + fields) + "\n";
    for (const std::string &l : lines) text += l + "\n";
}

bool handle_arg(const Args &args, size_t index, uintptr_t *handle, Reply *reply) {
    const std::string *f = field(args, index, reply);
    // The || only calls refuse when parsing fails. refuse writes bad-request and yields false, so
    // the whole expression is false either way.
    return f && (parse_handle(*f, handle) || refuse(reply));
}

bool int_arg(const Args &args, size_t index, long long lo, long long hi, long long *value,
             Reply *reply) {
    const std::string *f = field(args, index, reply);
    if (!f) return false;
    long long v;
    // A minus sign is accepted only when lo is negative. The range check runs after parsing, so
    // "300" against 0..255 parses and is then refused.
    if (!parse_integer(*f, lo < 0, &v) || v < lo || v > hi) return refuse(reply);
    *value = v;
    return true;
}

bool text_arg(const Args &args, size_t index, std::string *text, Reply *reply) {
    const std::string *f = field(args, index, reply);
    return f && (unescape_text(*f, text) || refuse(reply));
}

bool flag_arg(const Args &args, size_t index, bool *value, Reply *reply) {
    const std::string *f = field(args, index, reply);
    if (!f) return false;
    // Only the exact texts "0" and "1" are accepted; "01", "true" and the empty field are refused.
    if (*f != "0" && *f != "1") return refuse(reply);
    *value = *f == "1";
    return true;
}

bool ipv4_arg(const Args &args, size_t index, uint32_t *addr, Reply *reply) {
    const std::string *f = field(args, index, reply);
    return f && (parse_ipv4(*f, addr) || refuse(reply));
}

std::string record_line(const WindowRecord &w) {
    // For example, a visible, disabled button gives "0x1a2 BUTTON 0x0 42 0 1 OK". Both texts are
    // escaped, so no space inside them can shift the fields.
    return format_handle(w.hwnd) + " " + escape_text(w.class_name) + " " + format_handle(w.owner) +
           " " + std::to_string(w.thread) + (w.enabled ? " 1" : " 0") +
           (w.visible ? " 1 " : " 0 ") + escape_text(w.title);
}

std::string record_line(const ChildRecord &c) {
    return format_handle(c.hwnd) + " " + std::to_string(c.id) + " " + escape_text(c.class_name) +
           (c.enabled ? " 1" : " 0") + (c.visible ? " 1 " : " 0 ") + escape_text(c.text);
}

std::string record_line(const ListRecord &l) {
    return std::string(l.selected ? "1 " : "0 ") + escape_text(l.text);
}

std::string record_line(const MenuRecord &m) {
    return std::to_string(m.id) + " " + escape_text(m.text);
}

void menu_reply(const std::vector<MenuRecord> &items, long long left, long long top, Reply *reply) {
    std::vector<std::string> lines;
    lines.reserve(items.size());
    for (const MenuRecord &m : items) lines.push_back(record_line(m));
    // The menu's corner goes into the "ok N" line as its fields, ahead of the item lines.
    reply->records(lines, std::to_string(left) + " " + std::to_string(top));
}

void hello(const Args &, Reply *reply) {
    reply->ok("quorvane-automation " + std::to_string(kProtocolVersion));
}

std::string answer(const std::string &line, const Command *commands, size_t count) {
    // split_fields always yields at least one field, so args[0] below exists even for an empty
    // line. Only one trailing CR is dropped.
    Args args =
        split_fields(!line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
    Reply reply;
    for (size_t i = 0; i < count; ++i) {
        const Command &c = commands[i];
        // The first table entry with a matching name wins; later duplicates are never reached.
        if (args[0] != c.name) continue;
        // The count includes the name, so a command with one argument has fields 2. A mismatch
        // answers bad-request without running the handler.
        if (args.size() != c.fields)
            reply.error(kBadRequest);
        else
            c.run(args, &reply);
        return reply.text;
    }
    reply.error(kUnknownCommand);
    return reply.text;
}

}  // namespace automation
}  // namespace compat
