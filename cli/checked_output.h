#pragma once

#include <cstdio>
#include <streambuf>
#include <string>

// A stream buffer over a C stream (stdout) that keeps why its first write
// failed: the C stream drops the bytes and forgets errno by the time the
// program ends, and a success whose output was lost is no success.
class CheckedOutput : public std::streambuf {
public:
    explicit CheckedOutput(std::FILE* file) : file_(file) {}

    // Flushes; empty when every byte reached the file, else why not
    // ("No space left on device").
    std::string failure();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    void check(bool ok);

    std::FILE* file_;
    bool failed_ = false;
    int error_ = 0;
};
