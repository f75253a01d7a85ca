#include "platform/inifile.h"
// Implementation follows with the platform layer.
