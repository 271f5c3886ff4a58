#pragma once

#include "shared_link.h"

class TZarnRelayCard;
class TFORM_ABOUT;

// The process's windows, made by RunRelayCard; the link and the CRC tables
// they use are in shared_link.h.
extern TZarnRelayCard* ZarnRelayCard;
extern TFORM_ABOUT* FORM_ABOUT;
