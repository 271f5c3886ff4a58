#include "results.h"

const char* ResultName(int result)
{
    switch (result) {
    case ResultNoReply: return "no reply";
    case ResultBadHeader: return "bad header";
    case ResultChecksum: return "checksum error";
    case ResultOverRange: return "over range";
    case ResultRejected: return "rejected";
    case ResultSuccess: return "success";
    }
    return "unknown";
}
