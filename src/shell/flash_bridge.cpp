#include "shell/flash_bridge.h"

#include <tinyxml2.h>

namespace shell {

std::optional<FlashRequest> ParseFlashRequest(const std::string& xml) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return std::nullopt;
  const tinyxml2::XMLElement* root = doc.RootElement();
  const char* name = root ? root->Attribute("name") : nullptr;
  if (!name) return std::nullopt;
  FlashRequest request;
  request.name = name;
  const tinyxml2::XMLElement* invoke = doc.FirstChildElement("invoke");
  const tinyxml2::XMLElement* arguments = invoke ? invoke->FirstChildElement("arguments") : nullptr;
  if (!arguments) return request;
  request.hasArguments = true;
  const tinyxml2::XMLElement* first = arguments->FirstChildElement("string");
  if (!first) return request;
  if (const tinyxml2::XMLNode* text = first->FirstChild(); text && text->Value()) request.first = text->Value();
  if (const tinyxml2::XMLNode* next = first->NextSibling())
    if (const tinyxml2::XMLNode* text = next->FirstChild(); text && text->Value()) request.second = text->Value();
  return request;
}

std::string MovieEventRequest(const std::string& event, const std::string& value) {
  return "<invoke name=\"tavlox_HandleEvent\" returntype=\"xml\"><arguments><string>" + event + "</string><string>" +
         value + "</string></arguments></invoke>";
}

bool CommandMovieEvent(int command, std::string* event, std::string* value) {
  struct Row {
    int command;
    const char* event;
    const char* value;
  };
  static const Row kEvents[] = {
      {1076, "StageQuality", "LOW"},   {1077, "StageQuality", "MEDIUM"}, {1078, "StageQuality", "HIGH"},
      {1079, "StageQuality", "BEST"},  {1080, "StreamQuality", "LOW"},   {1081, "StreamQuality", "MEDIUM"},
      {1082, "StreamQuality", "HIGH"}, {1083, "Offline", "true"},        {1084, "Online", "true"},
      {1085, "OpenParentalControl", "true"}, {1086, "Subtitles", "swap"},
  };
  for (const Row& r : kEvents)
    if (r.command == command) {
      *event = r.event;
      *value = r.value;
      return true;
    }
  return false;
}

}  // namespace shell
