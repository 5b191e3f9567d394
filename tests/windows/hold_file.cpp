// test-hold-file FILE RELEASE: holds FILE open for reading, sharing only reading, as a running
// program holds its own image; writes RELEASE.held once it holds it, and lets it go when RELEASE
// exists (or after ten minutes).
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 1;
    const std::string mark = std::string(argv[2]) + ".held";
    if (FILE* f = std::fopen(mark.c_str(), "w"))
        std::fclose(f);
    for (int i = 0; i < 6000 && GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    CloseHandle(held);
    return 0;
}
