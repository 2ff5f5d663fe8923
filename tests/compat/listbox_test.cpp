// The list box: sorted insertion, reading lines back, and selection.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace {

// A list box in a plain parent window, both destroyed with the fixture.
class ListFixture {
public:
    explicit ListFixture(DWORD list_style) {
        parent_ = CreateWindowExA(0, "STATIC", "parent", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr,
                                  nullptr, nullptr);
        list_ = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | list_style, 0, 0, 290, 190, parent_,
                                reinterpret_cast<HMENU>(1003), nullptr, nullptr);
    }
    ~ListFixture() { DestroyWindow(parent_); }
    HWND list() const { return list_; }

    LRESULT Add(const std::string &line) {
        return SendMessageA(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) {
        return SendMessageA(list_, msg, wp, lp);
    }

    std::string Text(LRESULT index) {
        LRESULT length = Send(LB_GETTEXTLEN, static_cast<WPARAM>(index));
        if (length < 0) return "<LB_ERR>";
        std::string text(static_cast<size_t>(length) + 1, '\0');
        Send(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&text[0]));
        text.resize(static_cast<size_t>(length));
        return text;
    }
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (LRESULT i = 0, n = Send(LB_GETCOUNT); i < n; ++i) lines.push_back(Text(i));
        return lines;
    }
    std::vector<int> SelectedItems(int max) {
        std::vector<int> items(static_cast<size_t>(max) + 1, -7);
        LRESULT n =
            Send(LB_GETSELITEMS, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(items.data()));
        EXPECT_EQ(items[static_cast<size_t>(max)], -7) << "LB_GETSELITEMS wrote past max";
        items.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return items;
    }

private:
    HWND parent_ = nullptr;
    HWND list_ = nullptr;
};

// The caret line moves with the list's keys, as a person moves it; a new
// list has it on the first line.
TEST(ListBox, CaretIndexFollowsTheKeys) {
    struct Case {
        const char *name;
        std::vector<WPARAM> keys;
        LRESULT caret;
    } cases[] = {
        {"a new list", {}, 0},
        {"two lines down", {VK_DOWN, VK_DOWN}, 2},
        {"down and up again", {VK_DOWN, VK_DOWN, VK_UP}, 1},
        {"the last line", {VK_END}, 4},
        {"no further than the last", {VK_END, VK_DOWN}, 4},
        {"back to the first", {VK_END, VK_HOME}, 0},
    };
    for (const Case &c : cases) {
        ListFixture f(WS_VISIBLE | LBS_EXTENDEDSEL);
        ShowWindow(GetParent(f.list()), SW_SHOW);  // keys reach a list that is shown
        for (const char *line : {"a", "b", "c", "d", "e"}) f.Add(line);
        for (WPARAM key : c.keys) f.Send(WM_KEYDOWN, key, 1);
        EXPECT_EQ(f.Send(LB_GETCARETINDEX), c.caret) << c.name;
    }
}

// A line added to a sorted list moves neither the caret nor the anchor:
// they keep their indices, as Win32's do, whichever line now stands there,
// while a selected line stays selected where it goes.
TEST(ListBox, AddedLinesLeaveTheCaretAtItsIndex) {
    struct Case {
        const char *name;
        std::vector<const char *> before;  // added before the keys
        std::vector<WPARAM> keys;
        std::vector<const char *> after;  // added after them
        LRESULT caret;
        std::vector<int> selected;             // once the lines are in
        std::vector<int> selected_after_down;  // once Down is pressed then
    } cases[] = {
        {"lines sorting first, no key yet", {"m", "z", "a", "b"}, {}, {}, 0, {}, {1}},
        {"the caret moved, then a line sorts in before it",
         {"a", "b", "c", "d", "e"},
         {VK_DOWN, VK_DOWN},
         {"0"},
         2,
         {3},
         {3}},
        {"a line after the caret", {"a", "b", "c", "d"}, {VK_DOWN}, {"z"}, 1, {1}, {2}},
    };
    for (const Case &c : cases) {
        ListFixture f(WS_VISIBLE | LBS_SORT | LBS_EXTENDEDSEL);
        ShowWindow(GetParent(f.list()), SW_SHOW);  // keys reach a list that is shown
        for (const char *line : c.before) f.Add(line);
        for (WPARAM key : c.keys) f.Send(WM_KEYDOWN, key, 1);
        for (const char *line : c.after) f.Add(line);
        EXPECT_EQ(f.Send(LB_GETCARETINDEX), c.caret) << c.name;
        EXPECT_EQ(f.SelectedItems(8), c.selected) << c.name << ": a selected line goes with it";
        f.Send(WM_KEYDOWN, VK_DOWN, 1);
        EXPECT_EQ(f.SelectedItems(8), c.selected_after_down) << c.name << ": after Down";
    }
}

// A line's rect: lines are equally tall, stacked from the top of the
// client area and as wide as it; a line the list does not have has none.
TEST(ListBox, ItemRects) {
    ListFixture f(0);
    for (const char *line : {"a", "b", "c"}) f.Add(line);
    RECT first{-1, -1, -1, -1};
    ASSERT_NE(f.Send(LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)), LB_ERR);
    EXPECT_EQ(first.left, 0);
    EXPECT_EQ(first.top, 0);
    EXPECT_EQ(first.right, 290) << "the list's width: it has no border";
    const LONG height = first.bottom;
    ASSERT_GT(height, 0);
    struct Case {
        const char *name;
        WPARAM index;
        bool has_rect;
        LONG top;
    } cases[] = {
        {"the second line", 1, true, height},
        {"the last line", 2, true, 2 * height},
        {"one past the last line", 3, false, 0},
        {"far past the last line", 1000, false, 0},
    };
    for (const Case &c : cases) {
        RECT r{-1, -1, -1, -1};
        const LRESULT result = f.Send(LB_GETITEMRECT, c.index, reinterpret_cast<LPARAM>(&r));
        if (!c.has_rect) {
            EXPECT_EQ(result, LB_ERR) << c.name;
            continue;
        }
        ASSERT_NE(result, LB_ERR) << c.name;
        EXPECT_EQ(r.left, 0) << c.name;
        EXPECT_EQ(r.top, c.top) << c.name;
        EXPECT_EQ(r.right, first.right) << c.name;
        EXPECT_EQ(r.bottom, c.top + height) << c.name;
    }
}

std::string Join(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += "[" + l + "]";
    return out;
}

TEST(ListBox, InsertionOrder) {
    struct Case {
        const char *name;
        DWORD style;
        std::vector<std::string> added;
        std::vector<std::string> expected;
    } cases[] = {
        {"text order, not numeric",
         LBS_SORT,
         {"ip 1.2.3.2   x", "ip 1.2.3.10   x", "ip 1.2.3.1   x"},
         {"ip 1.2.3.1   x", "ip 1.2.3.10   x", "ip 1.2.3.2   x"}},
        {"empty line first", LBS_SORT, {"b", "", "a"}, {"", "a", "b"}},
        // Lines equal but for case: the new one goes before the equal line
        // the halving search meets first.
        {"letters folded, an equal line goes before the one met",
         LBS_SORT,
         {"b", "A", "B", "a"},
         {"a", "A", "B", "b"}},
        {"the same line three times: before the middle one",
         LBS_SORT,
         {"Ab", "aB", "x", "AB"},
         {"aB", "AB", "Ab", "x"}},
        {"five equal lines",
         LBS_SORT,
         {"abc", "abC", "aBc", "aBC", "Abc"},
         {"aBc", "Abc", "aBC", "abC", "abc"}},
        {"prefix before the longer line", LBS_SORT, {"abc", "ab", "abcd"}, {"ab", "abc", "abcd"}},
        {"folded to lower case: '_' before letters", LBS_SORT, {"Z", "_", "a"}, {"_", "a", "Z"}},
        {"bytes above 0x7F after ASCII", LBS_SORT, {"\xb2\xbb", "z"}, {"z", "\xb2\xbb"}},
        {"second byte of a GBK character is not folded",
         LBS_SORT,
         {"\x81\x61", "\x81\x41"},
         {"\x81\x41", "\x81\x61"}},
        {"without LBS_SORT lines are appended", 0, {"b", "a", "c"}, {"b", "a", "c"}},
    };
    for (const Case &c : cases) {
        ListFixture f(c.style);
        for (const std::string &line : c.added) {
            LRESULT index = f.Add(line);
            ASSERT_GE(index, 0) << c.name;
            EXPECT_EQ(f.Text(index), line) << c.name << ": LB_ADDSTRING's index for " << line;
        }
        EXPECT_EQ(Join(f.Lines()), Join(c.expected)) << c.name;
    }
}

// Enough lines to split many blocks, inserted in random order, with many
// lines equal but for case; compared with a plain vector filled by the
// rule Win32 follows: halve the range (middle rounded down) until a line
// compares equal, put the new line before that one, or where the range
// closed when none does.
TEST(ListBox, ManyLinesMatchAModelOfTheInsertion) {
    ListFixture f(LBS_SORT | LBS_EXTENDEDSEL);
    std::mt19937 random(12345);
    auto folded = [](std::string s) {
        for (char &ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    std::vector<std::string> expected;
    for (int i = 0; i < 6000; ++i) {
        char line[40];
        snprintf(line, sizeof line, "%s %u.%u", (random() & 1) ? "ip" : "IP",
                 static_cast<unsigned>(random() % 256), static_cast<unsigned>(random() % 64));
        const std::string key = folded(line);
        long lo = 0, hi = static_cast<long>(expected.size()) - 1;
        while (lo <= hi) {
            const long mid = lo + (hi - lo) / 2;
            const std::string probe = folded(expected[static_cast<size_t>(mid)]);
            if (key == probe) {
                lo = mid;
                break;
            }
            if (key < probe)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        expected.insert(expected.begin() + lo, line);
        ASSERT_EQ(f.Add(line), lo) << "LB_ADDSTRING's index for line " << i << ", " << line;
    }
    std::vector<std::string> lines = f.Lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "line " << i;
}

TEST(ListBox, ReadingLines) {
    ListFixture f(LBS_SORT);
    f.Add("bravo");
    f.Add("alpha");
    EXPECT_EQ(f.Send(LB_GETCOUNT), 2);

    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(f.Send(LB_GETTEXT, 1, reinterpret_cast<LPARAM>(buffer)), 5);
    EXPECT_STREQ(buffer, "bravo");
    EXPECT_EQ(buffer[6], 'x') << "LB_GETTEXT wrote past the text's zero";
    EXPECT_EQ(f.Send(LB_GETTEXTLEN, 0), 5);

    struct Bad {
        const char *name;
        UINT msg;
        WPARAM wp;
    } bad[] = {
        {"LB_GETTEXT past the end", LB_GETTEXT, 2},
        {"LB_GETTEXT at -1", LB_GETTEXT, static_cast<WPARAM>(-1)},
        {"LB_GETTEXTLEN past the end", LB_GETTEXTLEN, 2},
        {"LB_GETSEL past the end", LB_GETSEL, 2},
    };
    for (const Bad &b : bad)
        EXPECT_EQ(f.Send(b.msg, b.wp, reinterpret_cast<LPARAM>(buffer)), LB_ERR) << b.name;
    // Win32 takes a null text as a line as well.
    LRESULT null_index = f.Send(LB_ADDSTRING, 0, 0);
    EXPECT_EQ(f.Send(LB_GETCOUNT), 3) << "null text";
    EXPECT_GE(null_index, 0) << "null text";
    EXPECT_LT(null_index, 3) << "null text";

    EXPECT_EQ(f.Send(LB_RESETCONTENT), 0);
    EXPECT_EQ(f.Send(LB_GETCOUNT), 0);
    EXPECT_EQ(f.Send(LB_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer)), LB_ERR);
}

TEST(ListBox, SelectionFollowsItsLine) {
    ListFixture f(LBS_SORT | LBS_EXTENDEDSEL);
    for (const char *line : {"a", "b", "c", "d", "e"}) f.Add(line);

    EXPECT_EQ(f.Send(LB_SETSEL, TRUE, 3), 0);
    EXPECT_EQ(f.Send(LB_SETSEL, TRUE, 0), 0);
    EXPECT_EQ(f.Send(LB_SETSEL, TRUE, 4), 0);
    EXPECT_EQ(f.Send(LB_SETSEL, TRUE, 4), 0) << "selecting twice counts once";
    EXPECT_EQ(f.Send(LB_GETSELCOUNT), 3);
    EXPECT_EQ(f.SelectedItems(10), (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(f.SelectedItems(2), (std::vector<int>{0, 3})) << "at most wParam indices";
    EXPECT_GT(f.Send(LB_GETSEL, 3), 0);
    EXPECT_EQ(f.Send(LB_GETSEL, 1), 0);
    EXPECT_EQ(f.Send(LB_SETSEL, TRUE, 5), LB_ERR);

    // A line sorted in before them moves the selected lines down by one.
    f.Add("0");
    EXPECT_EQ(f.SelectedItems(10), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(f.Text(4), "d");

    EXPECT_EQ(f.Send(LB_SETSEL, FALSE, 4), 0);
    EXPECT_EQ(f.SelectedItems(10), (std::vector<int>{1, 5}));
    EXPECT_EQ(f.Send(LB_SETSEL, TRUE, -1), 0);
    EXPECT_EQ(f.Send(LB_GETSELCOUNT), 6);
    EXPECT_EQ(f.Send(LB_SETSEL, FALSE, -1), 0);
    EXPECT_EQ(f.Send(LB_GETSELCOUNT), 0);
    EXPECT_EQ(f.SelectedItems(10), std::vector<int>{});

    f.Send(LB_SETSEL, TRUE, 2);
    f.Send(LB_RESETCONTENT);
    f.Add("z");
    EXPECT_EQ(f.Send(LB_GETSELCOUNT), 0) << "LB_RESETCONTENT drops the selection";
}

// A single-selection list refuses the messages that count or list several
// selected lines; LB_SETSEL makes its line the one selected line whatever
// wParam says, and the selection then follows the caret.
TEST(ListBox, SingleSelectionList) {
    ListFixture f(LBS_SORT);
    for (const char *line : {"a", "b", "c", "d"}) f.Add(line);
    auto selected = [&f] {
        std::vector<int> lines;
        for (int i = 0; i < 4; ++i)
            if (f.Send(LB_GETSEL, static_cast<WPARAM>(i)) > 0) lines.push_back(i);
        return lines;
    };

    int items[4] = {-7, -7, -7, -7};
    EXPECT_EQ(f.Send(LB_GETSELCOUNT), LB_ERR);
    EXPECT_EQ(f.Send(LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(items)), LB_ERR);
    EXPECT_EQ(items[0], -7) << "LB_GETSELITEMS wrote into the buffer";
    EXPECT_EQ(selected(), std::vector<int>{});

    // Applied in turn.
    struct Step {
        const char *name;
        BOOL select;
        LPARAM index;
        LRESULT result;
        std::vector<int> selected;
    } steps[] = {
        {"LB_SETSEL TRUE, 1", TRUE, 1, 0, {1}},
        {"LB_SETSEL TRUE, 3 drops line 1", TRUE, 3, 0, {3}},
        {"LB_SETSEL FALSE, 0 selects line 0 all the same", FALSE, 0, 0, {0}},
        {"LB_SETSEL past the end changes nothing", TRUE, 4, LB_ERR, {0}},
        {"LB_SETSEL TRUE, -1 selects no line", TRUE, -1, 0, {}},
        {"LB_SETSEL FALSE, 2", FALSE, 2, 0, {2}},
        {"LB_SETSEL FALSE, -1", FALSE, -1, 0, {}},
        {"LB_SETSEL TRUE, 1 again", TRUE, 1, 0, {1}},
    };
    for (const Step &step : steps) {
        EXPECT_EQ(f.Send(LB_SETSEL, static_cast<WPARAM>(step.select), step.index), step.result)
            << step.name;
        EXPECT_EQ(selected(), step.selected) << step.name;
    }

    // LB_SETSEL moved the caret to line 1; Down takes the selection along.
    const WPARAM kDown = 0x28;  // VK_DOWN
    f.Send(WM_KEYDOWN, kDown);
    EXPECT_EQ(selected(), std::vector<int>{2}) << "after Down";
    EXPECT_EQ(f.Send(LB_GETSELCOUNT), LB_ERR) << "after Down";
}

}  // namespace
