#pragma once

// What every test binary's main does before its application object exists.
//
// Takes GoogleTest's arguments and returns true when the binary is only asked for its list of
// tests (then no application is needed). Otherwise clears the proxy environment: transfers with
// the default access type follow libcurl's proxy variables, and an inherited proxy would send
// the tests' loopback fetches off this machine.
bool beginTests(int& argc, char** argv);
