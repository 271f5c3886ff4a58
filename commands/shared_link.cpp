#include "shared_link.h"

#include "crc16.h"
#include "tricomm.h"

// One translation unit, so the link exists before the tables. Neither is ever
// deleted: a port the toggle still holds is released by the system at exit.
TRIComm* Comm = new TRIComm;
CRC16* CrcTables = new CRC16;
