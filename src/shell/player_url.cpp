#include "shell/player_url.h"

namespace shell {

std::string IntroMovieAddress(const PlayerSettings& s) {
  const std::string display = s.language.empty() ? "intro" : s.language;
  return "http://" + s.host + ":" + s.port + "/" + s.server + "/f2/displays/" + display + ".swf?guid=" + s.guid;
}

std::string MainMovieAddress(const PlayerSettings& s) {
  return "http://" + s.host + ":" + s.port + "/" + s.server + "/f2/player.swf";
}

std::string MainMovieFlashVars(const PlayerSettings& s) {
  std::string vars = "&g_bLocalProxy=true&g_nLocalProxyPort=" + s.port + "&cfg=http%3A%2F%2F" + s.host + ":" + s.port +
                     "%2F" + s.server + "%2Fplayerconfig%2Fstremo%3Fid%3D" + (s.upstreamProxy ? "proxy2" : "proxy") +
                     "%26port%3D" + s.port;
  if (!s.language.empty()) vars += "%26lang%3D" + s.language;
  if (s.debug) vars += "%26debug%3Dtrue";
  return vars + "&m_bAutoplay=true&guid=" + s.guid + "&runs=" + s.runs;
}

}  // namespace shell
