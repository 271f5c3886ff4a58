#include "request_echo.h"

#include <cstring>

bool ReplyEchoesRequest(const std::uint8_t* request, int requestSize, const std::uint8_t* reply, int received)
{
    const int compared = received < requestSize ? received : requestSize;
    return compared >= EchoLeastBytes && std::memcmp(request, reply, static_cast<std::size_t>(compared)) == 0;
}
