#pragma once
#include <string>

// "[Mmm dd yyyy:hh:mm:ss]", the moment this executable was built; it tells
// builds apart, so a new build empties the cache.
std::string BuildStamp();
