#include "app/build_stamp.h"

#include "build_stamp_value.h"

std::string BuildStamp() { return STREMORA_BUILD_STAMP; }
