#include "cli_app.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

// Windows hands main() its arguments in the ANSI code page; the tool takes
// device names and file paths as UTF-8, so it asks for the wide ones.
int main()
{
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wide)
        return 1;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        arg.pop_back();  // the terminator the conversion wrote
        args.push_back(std::move(arg));
    }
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
