#include "core/ini_store.h"

#include <mutex>
#include <sstream>

#include "core/text_mode.h"
#include "platform/files.h"

namespace IniStore {
namespace {

// Serialises every operation of the store in this process, so that no
// reader sees a file that another thread is replacing.
std::recursive_mutex& StoreLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string Trim(const std::string& line) {
  static const char kBlanks[] = " \t\n\r";
  size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  size_t last = line.find_last_not_of(kBlanks);
  return line.substr(first, last - first + 1);
}

bool IsSectionLine(const std::string& text) { return !text.empty() && text[0] == '[' && text.find(']') != std::string::npos; }

// A key line needs a key: "=value" would come back as a section line.
bool IsKeyLine(const std::string& text) {
  return !text.empty() && text[0] != '[' && text.find('=') != std::string::npos && text[0] != '=';
}

bool Matches(const IniRecord& r, const std::string& key, const std::string& section) {
  return r.section == section && r.key == key;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool LoadLocked(const std::string& file, std::vector<IniRecord>& records, std::string* trailing = nullptr) {
  std::string text;
  if (!platform::ReadFileContents(file, &text)) return false;
  records = Parse(text, trailing);
  return true;
}

bool SaveLocked(const std::string& file, const std::vector<IniRecord>& records, const std::string& trailing = "") {
  return platform::ReplaceFileContents(file, Serialize(records, trailing));
}

}  // namespace

std::vector<IniRecord> Parse(const std::string& text, std::string* trailing) {
  std::vector<IniRecord> records;
  std::string pending;
  std::string section;
  std::istringstream lines(text);
  std::string raw;
  while (std::getline(lines, raw)) {
    std::string line = Trim(raw);
    if (line.empty()) continue;

    char marker = ' ';
    std::string body = line;
    if (line[0] == '#' || line[0] == ';') {
      std::string rest = Trim(line.substr(1));
      if (IsSectionLine(rest) || IsKeyLine(rest)) {
        marker = line[0];
        body = rest;
      }
    }
    // Comment lines, and lines that are neither section nor key lines, are
    // kept as comment text above the next record so a rewrite loses nothing.
    if (!IsSectionLine(body) && !IsKeyLine(body)) {
      pending += line + "\n";
      continue;
    }

    IniRecord record;
    record.comments = std::move(pending);
    pending.clear();
    record.marker = marker;
    if (body[0] == '[') {
      section = body.substr(1, body.find(']') - 1);
      record.section = section;
    } else {
      size_t eq = body.find('=');
      record.section = section;
      record.key = body.substr(0, eq);
      record.value = body.substr(eq + 1);
    }
    records.push_back(std::move(record));
  }
  if (trailing) *trailing = std::move(pending);
  return records;
}

std::string Serialize(const std::vector<IniRecord>& records, const std::string& trailing) {
  std::string out;
  for (const IniRecord& r : records) {
    out += ToCrLf(r.comments);
    out += r.marker;
    if (r.key.empty())
      out += "[" + r.section + "]";
    else
      out += r.key + "=" + r.value;
    out += "\r\n";
  }
  out += ToCrLf(trailing);
  return out;
}

bool Load(std::string file, std::vector<IniRecord>& records) {
  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  return LoadLocked(file, records);
}

bool Save(std::string file, const std::vector<IniRecord>& records) {
  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  return SaveLocked(file, records);
}

std::string ReadValue(std::string key, std::string section, std::string file) {
  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  std::vector<IniRecord> records;
  if (!LoadLocked(file, records)) return "";
  for (const IniRecord& r : records)
    if (Matches(r, key, section)) return r.value;
  return "";
}

bool ValueExists(std::string key, std::string section, std::string file) {
  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  std::vector<IniRecord> records;
  if (!LoadLocked(file, records)) return true;
  for (const IniRecord& r : records)
    if (Matches(r, key, section)) return true;
  return false;
}

bool SectionExists(std::string section, std::string file) {
  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  std::vector<IniRecord> records;
  if (!LoadLocked(file, records)) return true;
  for (const IniRecord& r : records)
    if (r.section == section) return true;
  return false;
}

bool WriteValue(std::string key, std::string value, std::string section, std::string file) {
  // A line break would split the record into others, and an empty key
  // would be written back as a section line.
  if (key.empty() || HasLineBreak(key) || HasLineBreak(value) || HasLineBreak(section)) return false;

  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  std::vector<IniRecord> records;
  std::string trailing;
  if (!LoadLocked(file, records, &trailing)) return false;

  IniRecord entry;
  entry.section = section;
  entry.key = key;
  entry.value = value;

  auto sectionIt = records.begin();
  while (sectionIt != records.end() && sectionIt->section != section) ++sectionIt;
  if (sectionIt == records.end()) {
    // A new section goes after the last record and so above the comment
    // lines that end the file: they stay at its end, where the user put
    // them, and speak of what stood above them, not of what is appended.
    IniRecord header;
    header.section = section;
    records.push_back(header);
    records.push_back(entry);
    return SaveLocked(file, records, trailing);
  }

  for (IniRecord& r : records) {
    if (Matches(r, key, section)) {
      r.value = value;
      return SaveLocked(file, records, trailing);
    }
  }
  // A new key becomes the first key of its section.
  records.insert(sectionIt + 1, entry);
  return SaveLocked(file, records, trailing);
}

bool DeleteValue(std::string key, std::string section, std::string file) {
  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  std::vector<IniRecord> records;
  std::string trailing;
  if (!LoadLocked(file, records, &trailing)) return false;
  for (auto it = records.begin(); it != records.end(); ++it) {
    if (Matches(*it, key, section)) {
      records.erase(it);
      return SaveLocked(file, records, trailing);
    }
  }
  return false;
}

bool AddSection(std::string section, std::string file) {
  if (HasLineBreak(section)) return false;
  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  std::vector<IniRecord> records;
  std::string trailing;
  if (!LoadLocked(file, records, &trailing)) return false;
  IniRecord header;
  header.section = section;
  records.push_back(header);  // above the trailing comments, as in WriteValue
  return SaveLocked(file, records, trailing);
}

bool Create(std::string file) {
  std::lock_guard<std::recursive_mutex> lock(StoreLock());
  return SaveLocked(file, {});
}

}  // namespace IniStore
