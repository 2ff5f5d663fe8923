// GetSaveFileNameA: a modal "#32770" dialog with the name in an EDIT
// (cmb13, the id of Win32's file-name field) and Save / Cancel buttons.
// As on Win32 the dialog has a folder, the offered path's or else the
// working directory, and returns a full path: a name typed without a
// folder is taken in the dialog's folder. A name typed without an extension
// gets the caller's default one (lpstrDefExt, at most its first three
// characters, after a dot) before anything else looks at it, so the length
// check and the question about replacing a file concern the name returned.
// It checks the path against the caller's buffer (a path that does not fit
// fails with FNERR_BUFFERTOOSMALL and the size it needs in the buffer's
// first two bytes) and, when asked, confirms replacing an existing file.
// Unless OFN_NOCHANGEDIR is given, the chosen file's folder becomes the
// working directory, as Win32 leaves it.
#include <commdlg.h>
#include <dlgs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "display/display.h"
#include "user32/dialog.h"

namespace compat {

namespace {

thread_local DWORD last_error = 0;

struct SaveRequest {
    OPENFILENAMEA *ofn = nullptr;
    std::string folder;  // where a name without a folder is taken
    bool too_long = false;
    size_t needed = 0;  // bytes the chosen path and its zero take
};

// The folder part of a full path, without its last slash ("/" for a file
// at the root); empty for a name with no folder.
std::string folder_of(const std::string &path) {
    if (path.empty() || path[0] != '/') return "";
    const size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string working_directory() {
    std::string dir(4096, '\0');
    if (!getcwd(&dir[0], dir.size())) return "/";
    dir.resize(strlen(dir.c_str()));
    return dir;
}

// False when the folder has gone meanwhile; the working directory stays.
bool enter_folder_of(const std::string &path) { return chdir(folder_of(path).c_str()) == 0; }

std::string full_path(const std::string &folder, const std::string &name) {
    if (name[0] == '/') return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool file_exists(const std::string &name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

void fill_offsets(OPENFILENAMEA *ofn, const std::string &name) {
    size_t slash = name.find_last_of("/\\");
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.find_last_of('.');
    ofn->nFileOffset = static_cast<WORD>(base);
    ofn->nFileExtension =
        static_cast<WORD>(dot == std::string::npos || dot < base ? name.size() : dot + 1);
}

// The name with the default extension when the user typed none: its last
// part holds no dot but as its last character, after which the extension
// follows without a second one.
std::string with_default_extension(const std::string &name, const char *extension) {
    if (!extension || !*extension) return name;
    const size_t slash = name.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = name.find('.', base);
    if (dot != std::string::npos && dot + 1 < name.size()) return name;
    std::string out = name;
    if (dot == std::string::npos) out += '.';
    out.append(extension, strnlen(extension, 3));
    return out;
}

// OK pressed: true when the dialog ends.
bool accept(HWND dlg, SaveRequest *req) {
    int length = GetWindowTextLengthA(GetDlgItem(dlg, cmb13));
    std::string name(static_cast<size_t>(length) + 1, '\0');
    GetDlgItemTextA(dlg, cmb13, &name[0], length + 1);
    name.resize(strlen(name.c_str()));
    if (name.empty()) return false;
    OPENFILENAMEA *ofn = req->ofn;
    name = with_default_extension(full_path(req->folder, name), ofn->lpstrDefExt);
    if (name.size() >= ofn->nMaxFile) {
        req->too_long = true;
        req->needed = name.size() + 1;
        return true;
    }
    if ((ofn->Flags & OFN_OVERWRITEPROMPT) && file_exists(name)) {
        std::string ask = name + display::own_text(display::OwnText::ReplaceQuestion);
        if (MessageBoxA(dlg, ask.c_str(), display::own_text(display::OwnText::ReplaceTitle),
                        MB_YESNO | MB_ICONWARNING) != IDYES)
            return false;
    }
    memcpy(ofn->lpstrFile, name.c_str(), name.size() + 1);
    fill_offsets(ofn, name);
    return true;
}

INT_PTR CALLBACK save_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto *req = reinterpret_cast<SaveRequest *>(GetWindowLongPtrA(dlg, GWLP_USERDATA));
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrA(dlg, GWLP_USERDATA, lp);
        // Win32's dialog offers the name selected whole; the layer's edit
        // keeps no selection, so the caret waits at its end instead.
        SendDlgItemMessageA(dlg, cmb13, EM_SETSEL, 0, -1);
        return TRUE;
    }
    if (msg != WM_COMMAND || !req) return FALSE;
    if (LOWORD(wp) == IDOK && accept(dlg, req)) EndDialog(dlg, req->too_long ? IDABORT : IDOK);
    if (LOWORD(wp) == IDCANCEL) EndDialog(dlg, IDCANCEL);
    return TRUE;
}

res::DialogItem item(const char *cls, WORD id, const char *text, DWORD style, short x, short y,
                     short cx, short cy) {
    res::DialogItem i;
    i.class_name = cls;
    i.id = id;
    i.text.present = true;
    i.text.text = text;
    i.style = WS_VISIBLE | style;
    i.x = x;
    i.y = y;
    i.cx = cx;
    i.cy = cy;
    return i;
}

res::DialogTemplate save_template(const char *initial) {
    res::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | WS_VISIBLE;
    // Its words are the layer's own, in the user interface's language.
    t.title = display::own_text(display::OwnText::SaveTitle);
    t.cx = 260;
    t.cy = 60;
    t.items.push_back(item("Static", 0xFFFF, display::own_text(display::OwnText::SaveNameLabel),
                           SS_LEFT, 6, 8, 40, 10));
    t.items.push_back(item("Edit", cmb13, initial, WS_TABSTOP | ES_AUTOHSCROLL, 50, 6, 200, 12));
    t.items.push_back(item("Button", IDOK, display::own_text(display::OwnText::SaveButton),
                           WS_TABSTOP | BS_DEFPUSHBUTTON, 140, 40, 50, 14));
    t.items.push_back(item("Button", IDCANCEL, display::own_text(display::OwnText::Cancel),
                           WS_TABSTOP, 200, 40, 50, 14));
    return t;
}

}  // namespace

}  // namespace compat

using namespace compat;

BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA ofn) {
    last_error = 0;
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
    std::string initial(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    SaveRequest req;
    req.ofn = ofn;
    req.folder = folder_of(initial);
    if (req.folder.empty()) req.folder = working_directory();
    HWND owner = top_level_of(ofn->hwndOwner);
    bool disabled_owner = owner && IsWindowEnabled(owner);
    if (disabled_owner) EnableWindow(owner, FALSE);
    HWND dlg = create_dialog(save_template(initial.c_str()), ofn->hwndOwner, save_proc,
                             reinterpret_cast<LPARAM>(&req));
    INT_PTR result = dlg ? run_dialog(dlg) : IDCANCEL;
    if (disabled_owner) EnableWindow(owner, TRUE);
    if (dlg && IsWindow(dlg)) DestroyWindow(dlg);
    if (req.too_long) {
        last_error = FNERR_BUFFERTOOSMALL;
        // The size the path needs, low byte first, where the caller reads
        // it; a buffer of one byte has room for none.
        const WORD needed = static_cast<WORD>(req.needed > 0xFFFF ? 0xFFFF : req.needed);
        ofn->lpstrFile[0] = static_cast<char>(needed & 0xFF);
        if (ofn->nMaxFile >= 2) ofn->lpstrFile[1] = static_cast<char>(needed >> 8);
    }
    if (result != IDOK) return FALSE;
    if (!(ofn->Flags & OFN_NOCHANGEDIR)) enter_folder_of(ofn->lpstrFile);
    return TRUE;
}

DWORD WINAPI CommDlgExtendedError(void) { return last_error; }
