#include "run_process_win32.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "win32_text.h"

namespace {

// One argument as CreateProcess's parser reads it back: quoted, with the
// backslashes before a quote doubled.
std::string Quoted(const std::string& arg)
{
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string ProgramFolder()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

ProcessResult RunProcess(const std::vector<std::string>& args, int timeoutSeconds)
{
    ProcessResult result;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string stem = std::string(temp) + "relaycard-run-" + std::to_string(GetCurrentProcessId());
    const std::string outPath = stem + ".out", errPath = stem + ".err";

    // Output to files: nothing to pump while the child runs.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);

    std::string program = args.at(0);
    if (program.find(':') == std::string::npos && program.rfind("\\", 0) != 0)
        program = ProgramFolder() + program;
    std::string commandLine = Quoted(program);
    for (std::size_t i = 1; i < args.size(); ++i)
        commandLine += " " + Quoted(args[i]);

    // The arguments are UTF-8; the wide call hands every letter on as it is
    // (the ANSI one would squeeze them through the code page).
    std::wstring wideProgram, wideLine;
    Utf16(program, wideProgram);
    Utf16(commandLine, wideLine);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(wideProgram.c_str(), wideLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            result.status = static_cast<int>(code);
        } else {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
    return result;
}
