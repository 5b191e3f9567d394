// test-continue PID: lets a MajKRV.exe stopped at a pause point (MAJKRV_PAUSE_AT) go on.
#include <windows.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::wstring name = L"Local\\MajKRV-continuer-" + std::to_wstring(std::atol(argv[1]));
    const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (!event)
        return 1;
    const bool set = SetEvent(event);
    CloseHandle(event);
    return set ? 0 : 1;
}
