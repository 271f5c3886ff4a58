#pragma once

// What every exchange with the card returns. Success is 10, not 1: callers
// compare against these names, never against "true".
enum ExchangeResult : int {
    ResultNoReply = 0,    // nothing was received
    ResultBadHeader = 1,  // first reply byte wrong
    ResultChecksum = 2,   // checksum or CRC mismatch, or the reply stopped short of it
    ResultOverRange = 3,  // a relay source outside its list
    ResultRejected = 4,   // a write or command not acknowledged
    ResultSuccess = 10,
};

const char* ResultName(int result);
