#include "cli_app.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "win32_text.h"

// Windows hands main() its arguments in the ANSI code page; the tool takes
// device names and file paths as UTF-8, so it asks for the wide ones.
int main()
{
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wide)
        return 1;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(Utf8(wide[i]));
    LocalFree(wide);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return RunCli(argc, argv.data());
}
#else
int main(int argc, char** argv) { return RunCli(argc, argv); }
#endif
