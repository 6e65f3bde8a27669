#include "app/boot_logs.h"

#include <fstream>
#include <initializer_list>

#include "core/config_keys.h"
#include "update/version_text.h"

namespace {

constexpr char kVersionFile[] = "data/logs/version.txt";
constexpr char kBootFile[] = "data/logs/boot.txt";

// A file that cannot be created is skipped.
void WriteTextLines(const char* path, std::initializer_list<std::string> lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << "\r\n";
}

}  // namespace

bool VersionFileMatches(const std::string& stamp) {
  std::ifstream in(kVersionFile, std::ios::binary);
  if (!in) return false;
  std::string head(stamp.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return static_cast<size_t>(in.gcount()) == head.size() && head == stamp;
}

void WriteVersionFile(const std::string& stamp) { WriteTextLines(kVersionFile, {stamp, kRevisionText}); }

void WriteBootFile() {
  const std::string rule(46, '-');
  WriteTextLines(kBootFile, {rule, " STREMO", std::string(" Bug reports: ") + kReportAddress + " ", rule});
}
