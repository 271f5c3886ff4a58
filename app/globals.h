#pragma once

class TRIComm;
class CRC16;
class TZarnRelayCard;
class TFORM_ABOUT;

// The process's global objects. The link and the CRC tables are made by
// static initialisation, before any window, and live until the process ends;
// the windows are made by RunRelayCard.
extern TRIComm* Comm;
extern CRC16* CrcTables;
extern TZarnRelayCard* ZarnRelayCard;
extern TFORM_ABOUT* FORM_ABOUT;
