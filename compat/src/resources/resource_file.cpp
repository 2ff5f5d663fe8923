/*
 * Reads resources compiled into the program and serves look-ups. Registration runs parse_res_file
 * over one embedded blob and appends its entries to a module-wide list. find_resource and
 * LoadIconA then search that list by ordinal type and by ordinal or name. The dialog, menu and
 * version parsers decode an entry's bytes through Reader, a bounds-checked little-endian cursor.
 * Its failure is sticky: once a read falls past the end, later reads return 0 and ok() stays
 * false, so callers check ok() once after a run of reads. Entries point into the registered bytes,
 * which must stay in place for as long as look-ups run.
 */
#include "resources/resource_file.h"

#include <compat_seams.h>
#include <iconv.h>

#include <cstring>

#include "core/invariant.h"
#include "core/mutex.h"

namespace compat::res {

namespace {

// Little-endian reads that stay inside [data, data + size).
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    size_t offset() const { return offset_; }
    void seek(size_t offset) {
        // Seeking to exactly size is allowed and leaves the reader at the end. Anything beyond
        // that marks the read as failed.
        if (offset > size_)
            ok_ = false;
        else
            offset_ = offset;
    }
    // Rounds up to the next multiple of four: offset 6 becomes 8, while 8 stays 8.
    void align4() { seek((offset_ + 3) & ~size_t(3)); }

    uint16_t u16() {
        // fail also moves the offset to the end, so every later read fails as well, and a run of
        // reads needs only one ok() check at its close.
        if (offset_ + 2 > size_) return fail();
        uint16_t v = uint16_t(data_[offset_] | data_[offset_ + 1] << 8);
        offset_ += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t lo = u16();
        uint32_t hi = u16();
        // The low half comes first: bytes 78 56 34 12 give 0x12345678.
        return lo | hi << 16;
    }
    std::u16string text16() {
        std::u16string s;
        for (;;) {
            uint16_t c = u16();
            // The zero terminator is consumed but not stored. Running off the end returns what was
            // read so far, with ok() false.
            if (!ok_ || c == 0) return s;
            s.push_back(char16_t(c));
        }
    }
    Id id() {
        Id r;
        // A 0xFFFF unit marks an ordinal, which follows as the next unit. Anything else starts a
        // zero-terminated UTF-16 name.
        if (peek16() == 0xFFFF) {
            u16();
            r.ordinal = u16();
        } else {
            r.is_ordinal = false;
            r.name = text16();
        }
        return r;
    }
    TextOrOrdinal text_or_ordinal() {
        TextOrOrdinal r;
        uint16_t first = peek16();
        // A lone zero unit means the field is absent, and the result keeps present false.
        if (first == 0) {
            u16();
        } else if (first == 0xFFFF) {
            u16();
            r.present = r.is_ordinal = true;
            r.ordinal = u16();
        } else {
            r.present = true;
            r.text = utf16_to_ansi(text16());
        }
        return r;
    }

private:
    uint16_t peek16() {
        if (offset_ + 2 > size_) return fail();
        return uint16_t(data_[offset_] | data_[offset_ + 1] << 8);
    }
    uint16_t fail() {
        ok_ = false;
        offset_ = size_;
        return 0;
    }

    const uint8_t *data_;
    size_t size_;
    size_t offset_ = 0;
    bool ok_ = true;
};

// Resources are registered by static initialisers (the program's own, as
// embed_file.cmake writes them), before any thread looks one up; look-ups
// walk the entries without the lock, which orders only a registration
// against a look-up (debug builds check the order).
Mutex module_mutex{"module_mutex"};
bool looked_up GUARDED_BY(module_mutex) = false;
std::vector<Entry> &module_entries() REQUIRES(module_mutex) {
    // The vector is allocated once and never deleted, so it stays valid for look-ups made during
    // static destruction.
    static auto *entries = new std::vector<Entry>();
    return *entries;
}

const char *ordinal_class_name(uint16_t ordinal) {
    // Only these six ordinals map to names; any other gives the empty name.
    switch (ordinal) {
    case 0x80: return "BUTTON";
    case 0x81: return "EDIT";
    case 0x82: return "STATIC";
    case 0x83: return "LISTBOX";
    case 0x84: return "SCROLLBAR";
    case 0x85: return "COMBOBOX";
    default: return "";
    }
}

bool equal_name_ignoring_case(const std::u16string &a, const char *b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = char16_t(static_cast<unsigned char>(b[i]));
        // Only ASCII a-z are folded, so "vs_version_info" matches "VS_VERSION_INFO" but no other
        // letters compare across case.
        if (x >= 'a' && x <= 'z') x = char16_t(x - 32);
        if (y >= 'a' && y <= 'z') y = char16_t(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool parse_menu_items(Reader &r, std::vector<MenuItem> &out, int depth) {
    if (depth > 16) return false;  // a template nested this deep is damaged
    for (;;) {
        MenuItem item;
        item.flags = r.u16();
        // Popup items carry no id; they are followed by their own child list instead.
        if (!(item.flags & MF_POPUP)) item.id = r.u16();
        item.text = utf16_to_ansi(r.text16());
        if (!r.ok()) return false;
        if ((item.flags & MF_POPUP) && !parse_menu_items(r, item.children, depth + 1)) return false;
        // MF_END on an item closes its level, whether it is the top list or a popup's children.
        bool last = item.flags & MF_END;
        out.push_back(std::move(item));
        if (last) return true;
    }
}

}  // namespace

std::string utf16_to_ansi(const std::u16string &text) {
    std::string out;
    if (text.empty()) return out;
    iconv_t cd = iconv_open("CP936", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter, ASCII units pass through and every other unit becomes '?'.
        for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
        return out;
    }
    std::string in;
    for (char16_t c : text) {
        in.push_back(char(c & 0xFF));
        in.push_back(char(c >> 8));
    }
    char *src = in.data();
    size_t src_left = in.size();
    // Each UTF-16 unit is two input bytes, and the buffer allows twice that plus four, so one
    // iconv call normally converts all the input.
    std::string buffer(in.size() * 2 + 4, '\0');
    while (src_left > 0) {
        char *dst = buffer.data();
        size_t dst_left = buffer.size();
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buffer.data(), buffer.size() - dst_left);
        // When conversion stops with at least one unit left, that unit is replaced by '?' and
        // skipped, and conversion resumes after it.
        if (r == size_t(-1) && src_left >= 2) {
            out.push_back('?');  // a character the code page lacks
            src += 2;
            src_left -= 2;
        } else if (r == size_t(-1)) {
            break;
        }
    }
    iconv_close(cd);
    return out;
}

bool parse_res_file(const uint8_t *data, size_t size, std::vector<Entry> &entries) {
    Reader r(data, size);
    // An entry needs at least its two 32-bit size fields; trailing bytes shorter than that are
    // ignored.
    while (r.offset() + 8 <= size) {
        size_t start = r.offset();
        uint32_t data_size = r.u32();
        uint32_t header_size = r.u32();
        Entry e;
        e.type = r.id();
        e.name = r.id();
        r.align4();
        r.u32();  // data version
        r.u16();  // memory flags
        e.language = r.u16();
        r.u32();  // version
        r.u32();  // characteristics
        // start + header_size <= size is checked first, so size - start - header_size cannot wrap
        // when it bounds data_size. A damaged header returns false, but entries already appended
        // stay in the output.
        if (!r.ok() || header_size < 8 || start + header_size > size ||
            data_size > size - start - header_size)
            return false;
        e.data = data + start + header_size;
        e.size = data_size;
        // The file opens with an empty entry that only marks the format.
        if (!(e.type.is_ordinal && e.type.ordinal == 0 && data_size == 0)) entries.push_back(e);
        // The next header starts after the data, rounded up to four bytes. A seek past the end
        // ends the loop with true.
        r.seek(start + header_size + data_size);
        r.align4();
        if (!r.ok()) break;
    }
    return true;
}

const std::vector<Entry> &module_resources() {
    MutexLock lock(module_mutex);
    // Recorded so registration can assert that it never runs after a look-up.
    looked_up = true;
    return module_entries();
}

const Entry *find_resource(uint16_t type, LPCSTR name) {
    for (const Entry &e : module_resources()) {
        // Entries whose type is a name never match, since the type asked for is always an ordinal.
        if (!e.type.is_ordinal || e.type.ordinal != type) continue;
        // An integer name compares with the entry's ordinal; a string name compares without regard
        // to case with the entry's name.
        if (IS_INTRESOURCE(name)) {
            if (e.name.is_ordinal && e.name.ordinal == uint16_t(reinterpret_cast<uintptr_t>(name)))
                return &e;
        } else if (!e.name.is_ordinal && equal_name_ignoring_case(e.name.name, name)) {
            return &e;
        }
    }
    return nullptr;
}

namespace {

// Where a dialog or one of its items stands, in dialog units.
template <typename Placed>
void read_place(Reader &r, Placed &out) {
    // Read as signed 16-bit values, so 0xFFFF becomes -1.
    out.x = short(r.u16());
    out.y = short(r.u16());
    out.cx = short(r.u16());
    out.cy = short(r.u16());
}

// One item of a dialog template, from its DWORD boundary on: what follows
// its text (creation data) is skipped.
DialogItem read_dialog_item(Reader &r) {
    // Each item starts on a four-byte boundary counted from the template's start.
    r.align4();
    DialogItem item;
    item.style = r.u32();
    item.ex_style = r.u32();
    read_place(r, item);
    item.id = r.u16();
    item.window_class = r.text_or_ordinal();
    item.class_name = item.window_class.is_ordinal ? ordinal_class_name(item.window_class.ordinal)
                                                   : item.window_class.text;
    item.text = r.text_or_ordinal();
    const uint16_t extra = r.u16();
    // The unit before the creation data gives its length in bytes, and the data is skipped unread.
    r.seek(r.offset() + extra);
    return item;
}

}  // namespace

bool parse_dialog(const uint8_t *data, size_t size, DialogTemplate &out) {
    Reader r(data, size);
    // A template opening with these four bytes is only flagged as extended; nothing else is read
    // from it.
    if (size >= 4 && data[0] == 1 && data[1] == 0 && data[2] == 0xFF && data[3] == 0xFF) {
        out.extended = true;
        return true;
    }
    out.style = r.u32();
    out.ex_style = r.u32();
    uint16_t count = r.u16();
    read_place(r, out);
    out.menu = r.text_or_ordinal();
    out.window_class = r.text_or_ordinal();
    out.title = utf16_to_ansi(r.text16());
    if (out.style & DS_SETFONT) {
        out.point_size = r.u16();
        out.font = utf16_to_ansi(r.text16());
    }
    // Reading stops at the first failed item. Items read before it are kept, but the result is
    // false.
    for (uint16_t i = 0; i < count && r.ok(); ++i) {
        DialogItem item = read_dialog_item(r);
        if (r.ok()) out.items.push_back(std::move(item));
    }
    return r.ok();
}

bool parse_menu(const uint8_t *data, size_t size, std::vector<MenuItem> &out) {
    Reader r(data, size);
    uint16_t version = r.u16();
    uint16_t header = r.u16();
    // Only version 0 is accepted. The header value is the number of bytes to skip before the first
    // item.
    if (!r.ok() || version != 0) return false;
    r.seek(r.offset() + header);
    return parse_menu_items(r, out, 0);
}

bool parse_version(const uint8_t *data, size_t size, FixedVersion &out) {
    Reader r(data, size);
    uint16_t length = r.u16();
    uint16_t value_length = r.u16();
    r.u16();  // type
    std::u16string key = r.text16();
    r.align4();
    // value_length must be at least 52, the thirteen 32-bit fields read below, and the key must
    // match VS_VERSION_INFO ignoring case.
    if (!r.ok() || value_length < 52 || !equal_name_ignoring_case(key, "VS_VERSION_INFO"))
        return false;
    // Any other value in the first field refuses the block.
    if (r.u32() != 0xFEEF04BDu) return false;
    r.u32();  // structure version
    out.file_version_ms = r.u32();
    out.file_version_ls = r.u32();
    out.product_version_ms = r.u32();
    out.product_version_ls = r.u32();
    out.flags_mask = r.u32();
    out.flags = r.u32();
    out.os = r.u32();
    out.file_type = r.u32();
    out.file_subtype = r.u32();
    out.date_ms = r.u32();
    out.date_ls = r.u32();
    r.align4();
    // Bytes left inside the block's stated length, after the fixed part, show that child blocks
    // follow.
    out.has_children = r.ok() && r.offset() < length;
    return r.ok();
}

}  // namespace compat::res

int CompatRegisterModuleResources(const unsigned char *data, size_t size) {
    std::vector<compat::res::Entry> entries;
    // Parsing happens before the lock is taken. Entries from a blob that fails partway are still
    // registered, and only the return value reports the damage.
    bool ok = compat::res::parse_res_file(data, size, entries);
    compat::MutexLock lock(compat::res::module_mutex);
    QV_ASSERT(!compat::res::looked_up, "resources are registered before any look-up");
    auto &module = compat::res::module_entries();
    module.insert(module.end(), entries.begin(), entries.end());
    return ok ? 1 : 0;
}

// An icon is the address of its group entry in the module's resources:
// the same for every load, and nothing to free. With no module Win32 loads
// one of the system's own icons, and the layer has none.
HICON WINAPI LoadIconA(HINSTANCE module, LPCSTR name) {
    if (!module) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const compat::res::Entry *e = compat::res::find_resource(compat::res::kTypeGroupIcon, name);
    // Returns null when nothing matches, since the cast of a null entry is null. Otherwise the
    // handle is the entry's address, which stays fixed because the list is not changed after the
    // first look-up.
    if (!e) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return reinterpret_cast<HICON>(const_cast<compat::res::Entry *>(e));
}
