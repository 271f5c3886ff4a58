#pragma once

#include <memory>
#include <string>
#include <vector>
#include <fstream>

#include "scratch.h"

// Scratch files for one test, in a scratch folder of its own: written on
// demand, removed with the object (or by the watcher if the test dies).
class TempFiles {
public:
    TempFiles() = default;
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    // A new file holding `text`; its path, or "" when none could be made.
    std::string write(const std::string& text)
    {
        if (folder().path().empty())
            return {};
        const std::string path = folder() / ("file-" + std::to_string(++count_));
        std::ofstream out(path);
        out << text;
        return out ? path : std::string();
    }

    // The folder the files go in, for others the test makes itself (links).
    const scratch::Folder& folder()
    {
        if (!folder_)
            folder_ = std::make_unique<scratch::Folder>("files");
        return *folder_;
    }

private:
    std::unique_ptr<scratch::Folder> folder_;
    int count_ = 0;
};
