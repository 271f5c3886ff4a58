#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Scratch files for one test: written on demand, removed with the object.
class TempFiles {
public:
    TempFiles() = default;
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;
    ~TempFiles()
    {
        for (const auto& path : paths_)
            std::remove(path.c_str());
    }

    // A new file holding `text`; its path, or "" when none could be made.
    std::string write(const std::string& text)
    {
        char path[] = "/tmp/relaycard-test-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return {};
        ::close(fd);
        std::ofstream(path) << text;
        paths_.push_back(path);
        return path;
    }

    // Removes `path` too (a link the test made itself).
    void adopt(const std::string& path) { paths_.push_back(path); }

private:
    std::vector<std::string> paths_;
};
