#pragma once
#include <string>

namespace shell {

// "tavlox Stremora TV 1.0.11897 ": the product name, "1.0." and the revision.
std::string AboutLine();

}  // namespace shell
