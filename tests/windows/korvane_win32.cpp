// test-korvane [--delai N | --question]: Korvane as a plain Win32 program, one window titled
// "Korvane" whose WM_CLOSE goes to DefWindowProc: the window goes at once, the process a moment
// later. --delai N: the window stays N seconds once asked to close (the program saves its work)
// before it goes. --question: it first asks "Enregistrer les modifications ?" in a box titled
// "Korvane - Enregistrer", and stays when the answer is "Annuler".
// With KORVANE_JOURNAL set, it appends to that file, as the demo Korvane does, "started <pid>
// <version>", "closed <pid>" and, as it ends, "ended <pid> <version>", the version being what
// version.txt beside it holds at that moment.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int delai = 0;
bool question = false;

std::string besideMe(const char* name) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    folder.resize(folder.find_last_of('\\') + 1);
    return folder + name;
}

std::string version() {
    std::string text;
    if (FILE* f = std::fopen(besideMe("version.txt").c_str(), "rb")) {
        char buffer[256];
        text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "(version inconnue)" : text;
}

void note(const std::string& line) {
    const char* journal = std::getenv("KORVANE_JOURNAL");
    if (!journal || !*journal)
        return;
    if (FILE* f = std::fopen(journal, "ab")) {
        std::fprintf(f, "%s\r\n", line.c_str());
        std::fclose(f);
    }
}

std::string pid() {
    return std::to_string(GetCurrentProcessId());
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_CLOSE:
        if (question &&
            MessageBoxW(window, L"Enregistrer les modifications ?", L"Korvane - Enregistrer",
                        MB_YESNOCANCEL | MB_ICONQUESTION) == IDCANCEL)
            return 0;
        note("closed " + pid());
        if (delai > 0) {
            SetTimer(window, 1, UINT(delai) * 1000, nullptr);
            return 0;
        }
        break;
    case WM_TIMER:
        KillTimer(window, 1);
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--delai") == 0 && i + 1 < argc)
            delai = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--question") == 0)
            question = true;
    }
    WNDCLASSW kind{};
    kind.lpfnWndProc = procedure;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = L"KorvaneWin32";
    kind.hCursor = LoadCursor(nullptr, IDC_ARROW);
    kind.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    RegisterClassW(&kind);
    const HWND window = CreateWindowW(L"KorvaneWin32", L"Korvane", WS_OVERLAPPEDWINDOW,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 420, 200, nullptr, nullptr,
                                      kind.hInstance, nullptr);
    if (!window)
        return 1;
    note("started " + pid() + " " + version());
    ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    note("ended " + pid() + " " + version());
    return 0;
}
