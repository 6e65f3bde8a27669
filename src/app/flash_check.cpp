#include "app/flash_check.h"

#include "platform/window/flash_runtime.h"
#include "update/version_text.h"

bool FlashPlayerTooOld() {
  std::optional<std::string> installed = platform::FlashRuntimeVersion();
  if (!installed) return true;
  return CompareVersionText("9,0,115,0", *installed, ",") > 0;
}
