/*
 * Passes std::ostream output to a C stream and remembers the first failure, which failure()
 * reports after a last flush.
 */
#include "checked_output.h"

#include <cerrno>
#include <cstring>

void CheckedOutput::check(bool ok)
{
    // Later errors do not replace the first, whose errno names the cause.
    if (ok || failed_)
        return;
    failed_ = true;
    error_ = errno;
}

CheckedOutput::int_type CheckedOutput::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    // Cleared first, so a stale errno from an earlier call is not taken for this write's reason.
    errno = 0;
    check(std::fputc(traits_type::to_char_type(c), file_) != EOF);
    return failed_ ? traits_type::eof() : c;
}

std::streamsize CheckedOutput::xsputn(const char* bytes, std::streamsize count)
{
    errno = 0;
    const std::size_t written = std::fwrite(bytes, 1, static_cast<std::size_t>(count), file_);
    check(written == static_cast<std::size_t>(count));
    return static_cast<std::streamsize>(written);
}

int CheckedOutput::sync()
{
    errno = 0;
    check(std::fflush(file_) == 0);
    return failed_ ? -1 : 0;
}

std::string CheckedOutput::failure()
{
    sync();
    // Also catches an error flagged on the C stream outside this buffer.
    check(!std::ferror(file_));
    if (!failed_)
        return {};
    return error_ != 0 ? std::strerror(error_) : "write error";
}
