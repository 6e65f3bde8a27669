// The INI reader on any bytes: no crash, and what it reads survives a
// rewrite unchanged (a rewrite must never alter the records or the comment
// lines that end the file).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ini_store.h"

namespace {

bool Same(const std::vector<IniRecord>& a, const std::vector<IniRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].comments != b[i].comments || a[i].marker != b[i].marker || a[i].section != b[i].section ||
        a[i].key != b[i].key || a[i].value != b[i].value)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string trailing, trailingAgain;
  std::vector<IniRecord> records = IniStore::Parse(text, &trailing);
  if (!Same(IniStore::Parse(IniStore::Serialize(records, trailing), &trailingAgain), records)) std::abort();
  if (trailingAgain != trailing) std::abort();
  return 0;
}
