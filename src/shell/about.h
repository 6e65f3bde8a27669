#pragma once
#include <string>

namespace shell {

// "tavlox Stremora TV 1.0.11897 ": the product name, "1.0." and the revision.
std::string AboutLine();

// The About box's line under it.
inline constexpr char kAboutSecondLine[] = "Copyright (C) tavlox";

}  // namespace shell
