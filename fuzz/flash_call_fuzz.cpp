// A movie's ExternalInterface request on any bytes: no crash, and what is
// read back is text the request holds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/flash_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string xml(reinterpret_cast<const char*>(data), size);
  std::optional<shell::FlashRequest> request = shell::ParseFlashRequest(xml);
  if (request && request->name.size() > size) std::abort();
  if (request && request->first && request->first->size() > size) std::abort();
  return 0;
}
