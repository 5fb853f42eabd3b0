// A screen that reads the store itself: what the include check refuses.
#include "tl_design/theme.h"
#include "tl_store/account_store.h"
