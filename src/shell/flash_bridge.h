#pragma once
#include <optional>
#include <string>

namespace shell {

// A movie's ExternalInterface request as the shell reads it: the root
// element's name, and the first two nodes under invoke/arguments (the
// first named "string", the second whatever follows it).
struct FlashRequest {
  std::string name;
  bool hasArguments = false;
  std::optional<std::string> first;   // text of the first string argument
  std::optional<std::string> second;  // text of the node after it
};

// Nothing when the request names no function.
std::optional<FlashRequest> ParseFlashRequest(const std::string& xml);

// The fixed ExternalInterface text that calls the movie's
// "tavlox_HandleEvent" with the event and value.
std::string MovieEventRequest(const std::string& event, const std::string& value);

// The movie event a command sends (1076 to 1086), or false.
bool CommandMovieEvent(int command, std::string* event, std::string* value);

}  // namespace shell
