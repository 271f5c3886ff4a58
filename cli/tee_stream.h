#pragma once

#include <ostream>
#include <streambuf>

// An output stream that writes to two others: one port's messages on the
// console as they come, and kept for its JSON report.
class TeeStream : public std::ostream {
public:
    TeeStream(std::ostream& first, std::ostream& second) : std::ostream(&buffer_), buffer_(first, second) {}

private:
    class Buffer : public std::streambuf {
    public:
        Buffer(std::ostream& first, std::ostream& second) : first_(first), second_(second) {}

    protected:
        int overflow(int c) override
        {
            if (c == traits_type::eof())
                return traits_type::not_eof(c);
            first_.put(static_cast<char>(c));
            second_.put(static_cast<char>(c));
            return c;
        }
        std::streamsize xsputn(const char* text, std::streamsize count) override
        {
            first_.write(text, count);
            second_.write(text, count);
            return count;
        }
        int sync() override
        {
            first_.flush();
            second_.flush();
            return 0;
        }

    private:
        std::ostream& first_;
        std::ostream& second_;
    };
    Buffer buffer_;
};
