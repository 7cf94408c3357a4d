#include "high/Base.h"
#include "high/High.h"
