#include "globals.h"

TZarnRelayCard* ZarnRelayCard = nullptr;
TFORM_ABOUT* FORM_ABOUT = nullptr;
