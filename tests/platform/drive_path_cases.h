#pragma once

// The drive paths of the rule tests, and what each names below its drive's root as Windows
// resolves it ("/"-separated, spelled as the folder Orba and its file orba.exe, which the
// tests make, are spelled on the disk): ".." stops at the root, and a name's trailing dots and
// blanks are not part of it.
struct DrivePathCase {
    const char* path;
    const char* belowRoot;
};

inline constexpr DrivePathCase kDrivePathCases[] = {
    {R"(C:\..\..\somewhere\x.exe)", "somewhere/x.exe"},
    {R"(C:\Orba\..\..\..\..\tmp\x\)", "tmp/x/"},
    {R"(C:..\x)", "x"},
    {R"(C:\..)", ""},
    {R"(C:\a\b\..\..\..\Orba\orba.exe)", "Orba/orba.exe"},
    {R"(C:\a\.\b\.\..\c)", "a/c"},
    {R"(C:\ORBA\orba.exe.)", "Orba/orba.exe"},
    {R"(C:\ORBA\orba.exe . .)", "Orba/orba.exe"},
    {R"(C:\Orba. \orba.exe)", "Orba/orba.exe"},
    {R"(C:\Orba\...\orba.exe)", "Orba/orba.exe"},
    {R"(C:\Orba\ \orba.exe)", "Orba/orba.exe"},
    {R"(C:\Orba\.. \orba.exe)", "Orba/orba.exe"},
    {R"(C:\ Orba\x)", " Orba/x"}, // leading blanks are part of the name
    {R"(C:\Orba\.hidden)", "Orba/.hidden"},
};

// The USB key's files of a key path that climbs: still on the key.
inline constexpr DrivePathCase kKeyPathCase = {R"(E:\..\..\..\tmp\x\ORBA\VersionClé.txt)",
                                               "tmp/x/ORBA/VersionClé.txt"};
