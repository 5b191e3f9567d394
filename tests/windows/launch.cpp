// test-launch LINEFILE: starts the program of the command line that LINEFILE holds (UTF-8), as
// it is, without waiting: the way Korvane starts MajKRV, the launch settings file's path
// unquoted after the program's name.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    FILE* f = std::fopen(argv[1], "rb");
    if (!f)
        return 1;
    std::string utf8;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        utf8.append(buffer, n);
    std::fclose(f);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r'))
        utf8.pop_back();
    std::vector<wchar_t> line(utf8.size() + 1);
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), line.data(),
                                      int(line.size()));
    line[size_t(n)] = L'\0';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
