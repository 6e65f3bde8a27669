#pragma once
#include <string>

namespace platform {

// GETs an http address on this machine (host Localhost or 127.0.0.1) in a
// thread of its own and discards the answer, as a player loading a movie
// would. Other addresses are left alone.
void FetchLocalInBackground(const std::string& url);

}  // namespace platform
