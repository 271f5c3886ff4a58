#include "command_file.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "apply.h"
#include "document_shape.h"
#include "plain_files.h"

namespace {

// A settings file, or standard input for "-": at most one byte past the
// document's limit, so that a larger one (endless input) is refused by its
// size, not read to the end. A file is read only when regular: a FIFO is
// never waited on, a device never opened. False with the reason in `problem`.
bool ReadDocument(const std::string& path, std::string& text, std::string& problem)
{
    if (path != "-") {
        problem = ReadRegularFile(path, DocumentSizeLimit, text);
        return problem.empty();
    }
    text.resize(DocumentSizeLimit + 1);
    std::cin.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::cin.gcount()));
    if (std::cin.bad()) {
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
