#pragma once

class TRIComm;
class CRC16;

// The window program's one link and CRC tables. Made by static
// initialisation, before any window, and live until the process ends.
extern TRIComm* Comm;
extern CRC16* CrcTables;
