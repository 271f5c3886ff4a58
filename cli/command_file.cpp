#include "command_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "apply.h"
#include "document_shape.h"

namespace {

// A settings file, or standard input for "-": at most one byte past the
// document's limit, so that a larger file (or /dev/zero) is refused by its
// size, not read to the end. False with the reason in `problem`.
bool ReadDocument(const std::string& path, std::string& text, std::string& problem)
{
    std::istream* in = &std::cin;
    std::ifstream file;
    if (path != "-") {
        // The name is UTF-8 on every platform (Windows' own would be the ANSI code page).
        const std::filesystem::path where = std::filesystem::u8path(path);
        std::error_code ignored;
        if (std::filesystem::is_directory(where, ignored)) {
            problem = "is a directory; name the settings file in it";
            return false;
        }
        file.open(where, std::ios::binary);
        if (!file) {
            problem = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        in = &file;
    }
    text.resize(DocumentSizeLimit + 1);
    in->read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in->gcount()));
    if (in->bad()) {
        problem = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool LoadCommandFile(FileUse use, CommandInputs& inputs)
{
    if (use == FileUse::None || inputs.options.file.empty())  // apply --inventory: no FILE
        return true;
    const std::string& path = inputs.options.file;
    const std::string shown = path == "-" ? "(standard input)" : path;
    std::string text, problem;
    if (!ReadDocument(path, text, problem)) {
        std::cerr << shown << ": " << problem << std::endl;
        return false;
    }
    const std::string refusal = use == FileUse::Settings ? SettingsFromJsonText(text, inputs.file)
                                                         : LoadApplyDocument(text, inputs.partial);
    if (!refusal.empty())
        std::cerr << shown << ": " << refusal << std::endl;
    return refusal.empty();
}
