// The list box control and the store of its lines.
#include "user32/listbox.h"

#include <algorithm>
#include <cstring>

#include "core/out_of_memory.h"
#include "display/display.h"
#include "user32/input.h"
#include "user32/queue.h"

namespace compat {

// ---- order ----

int compare_list_text(const char *a, size_t a_len, const char *b, size_t b_len) {
    const size_t n = std::min(a_len, b_len);
    // Both texts agree up to i, so they agree on whether byte i is the
    // second byte of a double-byte GBK character; such a byte (which may
    // look like an ASCII letter) is compared as it is, never folded.
    bool second_byte = false;
    for (size_t i = 0; i < n; ++i) {
        unsigned ca = static_cast<unsigned char>(a[i]);
        unsigned cb = static_cast<unsigned char>(b[i]);
        if (second_byte) {
            second_byte = false;
        } else if (IsDBCSLeadByte(static_cast<BYTE>(ca))) {
            second_byte = true;
        } else {
            if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
            if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        }
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a_len == b_len) return 0;
    return a_len < b_len ? -1 : 1;
}

// ---- the line store ----

// A new chunk is owned before it is recorded, so a failure to record it
// frees it again.
LineStore::Line LineStore::make_line(const char *text, size_t length) {
    char *copy;
    if (length + 1 > kChunkSize) {
        std::unique_ptr<char[]> own(new char[length + 1]);
        chunks_.push_back(std::move(own));
        copy = chunks_.back().get();
    } else {
        if (chunk_used_ + length + 1 > kChunkSize) {
            std::unique_ptr<char[]> chunk(new char[kChunkSize]);
            chunks_.push_back(std::move(chunk));
            current_chunk_ = chunks_.back().get();
            chunk_used_ = 0;
        }
        copy = current_chunk_ + chunk_used_;
        chunk_used_ += length + 1;
    }
    memcpy(copy, text, length);
    copy[length] = '\0';
    return Line{copy, static_cast<uint32_t>(length), false};
}

void LineStore::fenwick_add(size_t block, long delta) {
    for (size_t i = block + 1; i < fenwick_.size(); i += i & (~i + 1)) fenwick_[i] += delta;
}

void LineStore::rebuild_fenwick() {
    fenwick_.assign(blocks_.size() + 1, 0);
    for (size_t i = 1; i < fenwick_.size(); ++i) {
        fenwick_[i] += static_cast<long>(blocks_[i - 1].lines.size());
        size_t up = i + (i & (~i + 1));
        if (up < fenwick_.size()) fenwick_[up] += fenwick_[i];
    }
}

size_t LineStore::first_index_of(size_t block) const {
    long sum = 0;
    for (size_t i = block; i > 0; i -= i & (~i + 1)) sum += fenwick_[i];
    return static_cast<size_t>(sum);
}

void LineStore::locate(size_t index, size_t *block, size_t *offset) const {
    const size_t n = blocks_.size();
    size_t step = 1;
    while (step * 2 <= n) step *= 2;
    size_t pos = 0;
    long rest = static_cast<long>(index);
    for (; step > 0; step /= 2) {
        if (pos + step <= n && fenwick_[pos + step] <= rest) {
            pos += step;
            rest -= fenwick_[pos];
        }
    }
    *block = pos;
    *offset = static_cast<size_t>(rest);
}

// Everything an insertion may allocate (the block's room for one more
// line and, when it then splits, the new block, its place among the blocks
// and the tree's) is had before anything changes: an insertion either
// happens whole or throws std::bad_alloc with the store as it was.
size_t LineStore::insert_at(size_t block, size_t offset, const Line &line) {
    const size_t index = first_index_of(block) + offset;
    const bool splits = blocks_[block].lines.size() + 1 > kBlockMax;
    Block second;
    if (splits) {
        second.lines.reserve(kBlockMax + 1 - kBlockMax / 2);
        blocks_.reserve(blocks_.size() + 1);
        fenwick_.reserve(blocks_.size() + 2);
    }
    std::vector<Line> &lines = blocks_[block].lines;  // after the blocks may have moved
    allocation_point();  // one a line, where the line's own room is had
    lines.insert(lines.begin() + static_cast<long>(offset), line);
    ++size_;
    if (!splits) {
        fenwick_add(block, 1);
        return index;
    }
    second.lines.assign(lines.begin() + kBlockMax / 2, lines.end());
    lines.resize(kBlockMax / 2);
    blocks_.insert(blocks_.begin() + static_cast<long>(block) + 1, std::move(second));
    rebuild_fenwick();
    return index;
}

// Where Win32 puts a line: the range of lines is halved (the middle rounded
// down) until a line compares equal to the new one, which then goes just
// before that line; when no equal line is met it goes where the range
// closed. So among equal lines the new one lands before whichever of them
// the halving meets first, not after the last. The order and LB_ADDSTRING's
// index show it, so with equal lines present the probes must be those of
// one search over the whole list.
size_t LineStore::halving_position(const char *text, size_t length) const {
    long lo = 0, hi = static_cast<long>(size_) - 1;
    while (lo <= hi) {
        const long mid = lo + (hi - lo) / 2;
        const Line &probe = at(static_cast<size_t>(mid));
        const int order = compare_list_text(text, length, probe.text, probe.length);
        if (order == 0) return static_cast<size_t>(mid);
        if (order < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return static_cast<size_t>(lo);
}

size_t LineStore::insert_sorted(const char *text, size_t length) {
    const Line line = make_line(text, length);
    if (blocks_.empty()) return append(line);
    // The first line that does not sort before the new one: the first block
    // whose last line does not, then within it. With no equal line there,
    // that is where any search ends, and blocks find it fastest.
    size_t block = 0, hi = blocks_.size();
    while (block < hi) {
        const size_t mid = (block + hi) / 2;
        const Line &last = blocks_[mid].lines.back();
        if (compare_list_text(text, length, last.text, last.length) > 0)
            block = mid + 1;
        else
            hi = mid;
    }
    if (block == blocks_.size()) return append(line);
    const std::vector<Line> &lines = blocks_[block].lines;
    auto it = std::lower_bound(lines.begin(), lines.end(), line, [](const Line &a, const Line &b) {
        return compare_list_text(a.text, a.length, b.text, b.length) < 0;
    });
    if (compare_list_text(text, length, it->text, it->length) != 0)
        return insert_at(block, static_cast<size_t>(it - lines.begin()), line);
    // Equal lines are there: which of them the new one goes before is
    // Win32's search's to decide.
    const size_t index = halving_position(text, length);
    size_t offset;
    locate(index, &block, &offset);
    return insert_at(block, offset, line);
}

size_t LineStore::append(const char *text, size_t length) {
    return append(make_line(text, length));
}

size_t LineStore::append(const Line &line) {
    if (blocks_.empty()) {
        // The first block comes with its first line or not at all: the
        // searches take every block to hold a line.
        blocks_.emplace_back();
        try {
            rebuild_fenwick();
            return insert_at(0, 0, line);
        } catch (const std::bad_alloc &) {
            blocks_.clear();
            fenwick_.clear();
            throw;
        }
    }
    const size_t last = blocks_.size() - 1;
    return insert_at(last, blocks_[last].lines.size(), line);
}

LineStore::Line &LineStore::at(size_t index) {
    size_t block, offset;
    locate(index, &block, &offset);
    return blocks_[block].lines[offset];
}

const LineStore::Line &LineStore::at(size_t index) const {
    size_t block, offset;
    locate(index, &block, &offset);
    return blocks_[block].lines[offset];
}

void LineStore::clear() {
    blocks_.clear();
    fenwick_.clear();
    size_ = 0;
    chunks_.clear();
    current_chunk_ = nullptr;
    chunk_used_ = kChunkSize;
}

// ---- the control ----

ListBox::ListBox(const CREATESTRUCTA &cs)
    : sorted_((cs.style & LBS_SORT) != 0),
      multi_((cs.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0),
      // A line is one cell tall.
      page_(cs.cy >= 2 * kCellHeight ? static_cast<size_t>(cs.cy / kCellHeight) : 1) {}

void ListBox::owner_reads(const Window &w) const { QV_ASSERT_OWNER(*w.thread); }

Mutex &ListBox::lock_to_change(const Window &w) {
    QV_ASSERT_OWNER(*w.thread);
    return mutex_;
}

std::unique_ptr<Control> make_list_box(const CREATESTRUCTA &cs) {
    return std::make_unique<ListBox>(cs);
}

LRESULT ListBox::add_string(Window &w, const char *text) {
    // Win32 takes a null text too and returns the new line's index. What
    // that line reads back is nothing to rely on (the wide message keeps it
    // empty), so it is kept empty here.
    if (!text) text = "";
    const size_t length = strlen(text);
    // Without the memory held back (a failure has let go of it, and it
    // could not be had again) memory is short: the list, which grows
    // without end, takes no more lines, so that what follows a failure
    // finds the memory it let go.
    take_memory_reserve();
    if (!memory_reserve_held()) return LB_ERRSPACE;
    size_t index;
    try {
        MutexLock lock(lock_to_change(w));
        // The caret and the anchor keep their indices, as Win32's do, while
        // the selection goes with its lines: a list that fills while no one
        // has moved in it still has its caret on line 1 when it is reached.
        index = sorted_ ? lines_.insert_sorted(text, length) : lines_.append(text, length);
    } catch (const std::bad_alloc &) {
        out_of_memory();
        return LB_ERRSPACE;  // the list is as it was
    }
    display::changed(w.handle, display::Change::Content);
    return static_cast<LRESULT>(index);
}

void ListBox::set_line(size_t index, bool select) {
    LineStore::Line &line = lines_.at(index);
    if (line.selected == select) return;
    line.selected = select;
    selected_count_ += select ? 1 : static_cast<size_t>(-1);
}

void ListBox::select_only(size_t index) { select_range(index, index, false); }

// Selects the lines from..to (either order); keep_others false deselects
// every other line.
void ListBox::select_range(size_t from, size_t to, bool keep_others) {
    if (from > to) std::swap(from, to);
    if (!keep_others) {
        if (selected_count_ > 0) {
            for (size_t i = 0; i < lines_.size() && selected_count_ > 0; ++i)
                if (i < from || i > to) set_line(i, false);
        }
    }
    for (size_t i = from; i <= to && i < lines_.size(); ++i) set_line(i, true);
}

void ListBox::clamp_top() {
    const size_t n = lines_.size();
    const size_t last_top = n > page_ ? n - page_ : 0;
    if (top_index_ > last_top) top_index_ = last_top;
}

void ListBox::scroll_to_caret() {
    if (caret_ < top_index_) top_index_ = caret_;
    if (caret_ >= top_index_ + page_) top_index_ = caret_ - page_ + 1;
    clamp_top();
}

// Only a list with several selected lines has a selection apart from the
// caret; in a single-selection list the selection follows the caret, Ctrl
// or not.
void ListBox::move_caret(Window &w, long target, Extend how) {
    {
        MutexLock lock(lock_to_change(w));
        const size_t n = lines_.size();
        if (n == 0) return;
        if (target < 0) target = 0;
        if (static_cast<size_t>(target) >= n) target = static_cast<long>(n - 1);
        caret_ = static_cast<size_t>(target);
        if (!multi_ || how == Extend::None) {
            anchor_ = caret_;
            select_only(caret_);
        } else if (how == Extend::Range) {
            select_range(anchor_, caret_, false);
        }
        scroll_to_caret();
    }
    display::changed(w.handle, display::Change::Content);
    if (how != Extend::Keep || !multi_) tell_parent_selection(w);
}

void ListBox::toggle_caret(Window &w) {
    {
        MutexLock lock(lock_to_change(w));
        if (!multi_ || caret_ >= lines_.size()) return;
        set_line(caret_, !lines_.at(caret_).selected);
        anchor_ = caret_;
    }
    display::changed(w.handle, display::Change::Content);
    tell_parent_selection(w);
}

// Arrows, PageUp/PageDown, Home and End move the caret; with Shift the
// selection runs from the anchor to the caret, with Ctrl only the caret
// moves. Space toggles the caret line; Shift+Space selects up to it.
void ListBox::key_down(Window &w, WPARAM vk) {
    const Extend how = compat::key_down(VK_SHIFT)     ? Extend::Range
                       : compat::key_down(VK_CONTROL) ? Extend::Keep
                                                      : Extend::None;
    size_t caret, page, n;
    {
        MutexLock lock(mutex_);
        caret = caret_;
        page = page_;
        n = lines_.size();
    }
    const long c = static_cast<long>(caret);
    const long step = page > 1 ? static_cast<long>(page - 1) : 1;
    switch (vk) {
    case VK_UP: move_caret(w, c - 1, how); break;
    case VK_DOWN: move_caret(w, c + 1, how); break;
    case VK_PRIOR: move_caret(w, c - step, how); break;
    case VK_NEXT: move_caret(w, c + step, how); break;
    case VK_HOME: move_caret(w, 0, how); break;
    case VK_END: move_caret(w, static_cast<long>(n) - 1, how); break;
    case VK_SPACE:
        if (how == Extend::Range)
            move_caret(w, c, how);
        else
            toggle_caret(w);
        break;
    default: break;
    }
}

// A click on the line at row HIWORD(pos) of the view: alone it selects
// that line only, with Ctrl it toggles it, with Shift it selects from the
// anchor to it (keeping the others too when Ctrl is down as well).
void ListBox::click(Window &w, WPARAM flags, LPARAM pos) {
    if (!takes_input(w.handle)) return;
    SetFocus(w.handle);
    const long row = static_cast<short>(HIWORD(pos));
    {
        MutexLock lock(lock_to_change(w));
        if (row < 0 || static_cast<size_t>(row) >= page_) return;
        const size_t index = top_index_ + static_cast<size_t>(row);
        if (index >= lines_.size()) return;
        caret_ = index;
        if (!multi_) {
            anchor_ = index;
            select_only(index);
        } else if (flags & MK_SHIFT) {
            select_range(anchor_, index, (flags & MK_CONTROL) != 0);
        } else if (flags & MK_CONTROL) {
            set_line(index, !lines_.at(index).selected);
            anchor_ = index;
        } else {
            anchor_ = index;
            select_only(index);
        }
        scroll_to_caret();
    }
    display::changed(w.handle, display::Change::Content);
    tell_parent_selection(w);
}

void ListBox::wheel(Window &w, WPARAM wp) {
    const long notches = -static_cast<short>(HIWORD(wp)) / WHEEL_DELTA;
    if (notches == 0) return;
    {
        MutexLock lock(lock_to_change(w));
        const long lines = notches * static_cast<long>(display::kWheelLines);
        const long top = static_cast<long>(top_index_) + lines;
        top_index_ = top < 0 ? 0 : static_cast<size_t>(top);
        clamp_top();
    }
    display::changed(w.handle, display::Change::Content);
}

void ListBox::set_page(Window &w, WPARAM lines) {
    {
        MutexLock lock(lock_to_change(w));
        page_ = lines > 0 ? static_cast<size_t>(lines) : 1;
        clamp_top();
    }
    display::changed(w.handle, display::Change::Content);
}

// LBS_NOTIFY: the parent hears of a selection the person changed.
void ListBox::tell_parent_selection(Window &w) {
    HWND parent;
    LONG_PTR id;
    DWORD style;
    {
        MutexLock lock(window_mutex);
        parent = w.parent;
        id = w.id;
        style = w.style;
    }
    if (parent && (style & LBS_NOTIFY))
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(w.handle));
}

// Index -1 stands for every line. A single-selection list takes LB_SETSEL
// as Win32 does: the line becomes the one selected line and the caret
// line, whatever wParam says, and -1 leaves no line selected.
LRESULT ListBox::set_selection(Window &w, bool select, LPARAM index) {
    {
        MutexLock lock(lock_to_change(w));
        if (index == -1) {
            if (!multi_) select = false;
            for (size_t i = 0; i < lines_.size(); ++i) lines_.at(i).selected = select;
            selected_count_ = select ? lines_.size() : 0;
        } else {
            if (index < 0 || static_cast<size_t>(index) >= lines_.size()) return LB_ERR;
            if (multi_) {
                set_line(static_cast<size_t>(index), select);
            } else {
                caret_ = anchor_ = static_cast<size_t>(index);
                select_only(caret_);
                scroll_to_caret();
            }
        }
    }
    display::changed(w.handle, display::Change::Content);
    return 0;
}

LRESULT ListBox::text_of(Window &w, size_t index, char *out) {
    // Win32 gives no buffer size: the caller provides room for the text and
    // its zero, as LB_GETTEXTLEN tells.
    owner_reads(w);
    if (index >= lines_.size() || !out) return LB_ERR;
    const LineStore::Line &line = lines_.at(index);
    memcpy(out, line.text, line.length + 1);
    return static_cast<LRESULT>(line.length);
}

LRESULT ListBox::selected_items(Window &w, WPARAM room, int *out) {
    owner_reads(w);
    if (!multi_) return LB_ERR;
    const size_t max = static_cast<size_t>(static_cast<int>(room) < 0 ? 0 : static_cast<int>(room));
    if (!out && max > 0) return LB_ERR;
    size_t n = 0;
    const size_t selected = selected_count_;
    if (max > 0 && selected > 0) {
        lines_.for_each([&](size_t i, const LineStore::Line &line) {
            if (line.selected) out[n++] = static_cast<int>(i);
            return n < max && n < selected;
        });
    }
    return static_cast<LRESULT>(n);
}

// A line is one cell tall and as wide as the client area; the first line
// shown is at the top, so lines above it have rects above the client area.
LRESULT ListBox::item_rect(Window &w, size_t index, RECT *out) {
    RECT client;
    {
        MutexLock lock(window_mutex);
        client = client_rect(w);
    }
    owner_reads(w);
    if (index >= lines_.size() || !out) return LB_ERR;
    const LONG top =
        (static_cast<LONG>(index) - static_cast<LONG>(top_index_)) * static_cast<LONG>(kCellHeight);
    *out = RECT{0, top, client.right, top + kCellHeight};
    return 1;
}

void ListBox::reset(Window &w) {
    {
        MutexLock lock(lock_to_change(w));
        lines_.clear();
        selected_count_ = 0;
        top_index_ = caret_ = anchor_ = 0;
    }
    display::changed(w.handle, display::Change::Content);
}

LRESULT ListBox::handle(Window &w, UINT msg, WPARAM wp, LPARAM lp) {
    // Indices arrive as WPARAM; a negative int index becomes huge and fails
    // the range test, as LB_ERR requires.
    const size_t index = static_cast<size_t>(wp);
    switch (msg) {
    case LB_ADDSTRING: return add_string(w, reinterpret_cast<const char *>(lp));
    case LB_GETCOUNT: owner_reads(w); return static_cast<LRESULT>(lines_.size());
    case LB_GETTEXT: return text_of(w, index, reinterpret_cast<char *>(lp));
    case LB_GETTEXTLEN:
        owner_reads(w);
        return index < lines_.size() ? static_cast<LRESULT>(lines_.at(index).length) : LB_ERR;
    case LB_SETSEL: return set_selection(w, wp != 0, lp);
    case LB_GETSEL:
        owner_reads(w);
        if (index >= lines_.size()) return LB_ERR;
        return lines_.at(index).selected ? 1 : 0;
    case LB_GETSELCOUNT:
        owner_reads(w);
        return multi_ ? static_cast<LRESULT>(selected_count_) : LB_ERR;
    case LB_GETSELITEMS: return selected_items(w, wp, reinterpret_cast<int *>(lp));
    case LB_GETITEMRECT: return item_rect(w, index, reinterpret_cast<RECT *>(lp));
    case LB_GETCARETINDEX: owner_reads(w); return static_cast<LRESULT>(caret_);
    case LB_RESETCONTENT: reset(w); return 0;
    case WM_KEYDOWN:
        if (takes_input(w.handle)) key_down(w, wp);
        return 0;
    case WM_LBUTTONDOWN: click(w, wp, lp); return 0;
    case WM_MOUSEWHEEL: wheel(w, wp); return 0;
    case display::kListPage: set_page(w, wp); return 0;
    default: return def_window_proc(w, msg, wp, lp);
    }
}

size_t ListBox::count() const {
    MutexLock lock(mutex_);
    return lines_.size();
}

void ListBox::view(size_t *count, size_t *top, size_t *caret) const {
    MutexLock lock(mutex_);
    *count = lines_.size();
    *top = top_index_;
    *caret = caret_;
}

void ListBox::read(size_t first, size_t max_lines, std::vector<std::string> *texts,
                   std::vector<bool> *selected, size_t *count) const {
    MutexLock lock(mutex_);
    *count = lines_.size();
    for (size_t i = first; i < lines_.size() && i - first < max_lines; ++i) {
        const LineStore::Line &line = lines_.at(i);
        texts->emplace_back(line.text, line.length);
        selected->push_back(line.selected);
    }
}

namespace display {

bool read_list_box(HWND hwnd, size_t first, size_t max_lines, std::vector<ListLine> *lines,
                   size_t *count) {
    auto w = find_window(hwnd);
    auto *box = w ? dynamic_cast<ListBox *>(w->control.get()) : nullptr;
    if (!box || !lines || !count) return false;
    std::vector<std::string> texts;
    std::vector<bool> selected;
    box->read(first, max_lines, &texts, &selected, count);
    lines->clear();
    for (size_t i = 0; i < texts.size(); ++i) lines->push_back(ListLine{texts[i], selected[i]});
    return true;
}

bool read_list_view(HWND hwnd, ListView *out) {
    auto w = find_window(hwnd);
    auto *box = w ? dynamic_cast<ListBox *>(w->control.get()) : nullptr;
    if (!box || !out) return false;
    box->view(&out->count, &out->top, &out->caret);
    return true;
}

}  // namespace display

}  // namespace compat
