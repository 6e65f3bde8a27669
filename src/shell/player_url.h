#pragma once
#include <string>

namespace shell {

// What the player window reads to address its movies.
struct PlayerSettings {
  std::string host;      // "127.0.0.1" with an upstream proxy, else "Localhost"
  std::string port;
  std::string server;
  std::string language;
  std::string guid;
  std::string runs;
  bool upstreamProxy = false;
  bool debug = false;
};

// "http://host:port/server/f2/displays/<language or intro>.swf?guid=..."
std::string IntroMovieAddress(const PlayerSettings& s);
// "http://host:port/server/f2/player.swf"
std::string MainMovieAddress(const PlayerSettings& s);
// The main movie's parameters, values inserted as read.
std::string MainMovieFlashVars(const PlayerSettings& s);

}  // namespace shell
