// The layer's own texts in both of its languages, English and Chinese,
// each in the ANSI code page (GBK), which the layer's sources are not
// compiled to: the bytes are written out, with the text they spell beside
// them. The Chinese ones are the words a zh-CN Windows uses for its own
// buttons and its Save As dialog, accelerators included; the English
// buttons have none, as the layer's boxes have always shown them.
#include <windows.h>

#include <cstddef>

#include "display/display.h"

namespace compat {

namespace {

struct Texts {
    const char *english;
    const char *chinese;
};

// In the order of display::OwnText.
const Texts kTexts[] = {
    // 确定
    {"OK", "\xC8\xB7\xB6\xA8"},
    // 取消
    {"Cancel", "\xC8\xA1\xCF\xFB"},
    // 中止(&A)
    {"Abort", "\xD6\xD0\xD6\xB9(&A)"},
    // 重试(&R)
    {"Retry", "\xD6\xD8\xCA\xD4(&R)"},
    // 忽略(&I)
    {"Ignore", "\xBA\xF6\xC2\xD4(&I)"},
    // 是(&Y)
    {"Yes", "\xCA\xC7(&Y)"},
    // 否(&N)
    {"No", "\xB7\xF1(&N)"},
    // 另存为
    {"Save As", "\xC1\xED\xB4\xE6\xCE\xAA"},
    // 文件名(&N):
    {"File &name:", "\xCE\xC4\xBC\xFE\xC3\xFB(&N):"},
    // 保存(&S)
    {"&Save", "\xB1\xA3\xB4\xE6(&S)"},
    //  已存在。\n要替换它吗？
    {" already exists.\n"
     "Do you want to replace it?",
     " \xD2\xD1\xB4\xE6\xD4\xDA\xA1\xA3\n"
     "\xD2\xAA\xCC\xE6\xBB\xBB\xCB\xFC\xC2\xF0\xA3\xBF"},
    // 确认另存为
    {"Confirm Save As", "\xC8\xB7\xC8\xCF\xC1\xED\xB4\xE6\xCE\xAA"},
    // Quorvane 需要至少 %d x %d 的终端（此终端为 %d x %d）。\nEsc：取消/退出
    {"Quorvane needs a terminal of at least %d x %d (this one is %d x %d).\n"
     "Esc: cancel/quit",
     "Quorvane \xD0\xE8\xD2\xAA\xD6\xC1\xC9\xD9 %d x %d \xB5\xC4\xD6\xD5\xB6\xCB\xA3"
     "\xA8\xB4\xCB\xD6\xD5\xB6\xCB\xCE\xAA %d x %d\xA3\xA9\xA1\xA3\n"
     "Esc\xA3\xBA\xC8\xA1\xCF\xFB/\xCD\xCB\xB3\xF6"},
    //  上/下：选择   Enter：执行   Esc：关闭菜单
    {" Up/Down: choose   Enter: take it   Esc: close the menu",
     " \xC9\xCF/\xCF\xC2\xA3\xBA\xD1\xA1\xD4\xF1   Enter\xA3\xBA\xD6\xB4\xD0\xD0   Esc"
     "\xA3\xBA\xB9\xD8\xB1\xD5\xB2\xCB\xB5\xA5"},
    //  Enter：按下   Tab/方向键：下一个按钮   Esc：取消   F6：下一个窗口
    {" Enter: press   Tab/arrows: next button   Esc: cancel   F6: next window",
     " Enter\xA3\xBA\xB0\xB4\xCF\xC2   Tab/\xB7\xBD\xCF\xF2\xBC\xFC\xA3\xBA\xCF\xC2"
     "\xD2\xBB\xB8\xF6\xB0\xB4\xC5\xA5   Esc\xA3\xBA\xC8\xA1\xCF\xFB   F6\xA3\xBA\xCF"
     "\xC2\xD2\xBB\xB8\xF6\xB4\xB0\xBF\xDA"},
    //  Tab：下一项   Enter：按下   Esc：取消/退出   Shift-F10：菜单   F6：下一个窗口
    {" Tab: next   Enter: press   Esc: cancel/quit   Shift-F10: menu   F6: next window",
     " Tab\xA3\xBA\xCF\xC2\xD2\xBB\xCF\xEE   Enter\xA3\xBA\xB0\xB4\xCF\xC2   Esc\xA3"
     "\xBA\xC8\xA1\xCF\xFB/\xCD\xCB\xB3\xF6   Shift-F10\xA3\xBA\xB2\xCB\xB5\xA5   F6"
     "\xA3\xBA\xCF\xC2\xD2\xBB\xB8\xF6\xB4\xB0\xBF\xDA"},
    // 已查 %llu/%llu 个地址
    {"%llu/%llu addresses", "\xD2\xD1\xB2\xE9 %llu/%llu \xB8\xF6\xB5\xD8\xD6\xB7"},
    // ，每秒 %.0f 个，还需 %llu:%02llu:%02llu
    {", %.0f/s, %llu:%02llu:%02llu left",
     "\xA3\xAC\xC3\xBF\xC3\xEB %.0f \xB8\xF6\xA3\xAC\xBB\xB9\xD0\xE8 %llu:%02llu:%02llu"},
};

static_assert(sizeof kTexts / sizeof kTexts[0] ==
                  static_cast<size_t>(display::OwnText::BatchPace) + 1,
              "a text for each of display::OwnText");

}  // namespace

namespace display {

const char *own_text(OwnText text) {
    const Texts &t = kTexts[static_cast<size_t>(text)];
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE ? t.chinese : t.english;
}

}  // namespace display
}  // namespace compat
