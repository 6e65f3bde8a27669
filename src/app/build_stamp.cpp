#include "app/build_stamp.h"

// Compiled anew at every build of the executable.
std::string BuildStamp() { return std::string("[") + __DATE__ + ":" + __TIME__ + "]"; }
