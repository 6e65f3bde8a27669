#pragma once
#include <string>
#include <vector>

// One section line or key line of an INI file, with the comment lines above it.
struct IniRecord {
  std::string comments;  // each comment line followed by "\n"
  char marker = ' ';     // ' ' active, '#' or ';' commented out
  std::string section;
  std::string key;       // empty for a section record
  std::string value;     // everything after the first '='
};

// Whole-file INI reader and writer. Nothing is kept between calls: every
// operation loads the file, answers or changes, and writes it back whole.
// Operations from different threads never overlap (one process-wide lock).
namespace IniStore {

std::string ReadValue(std::string key, std::string section, std::string file);
bool WriteValue(std::string key, std::string value, std::string section, std::string file);
bool DeleteValue(std::string key, std::string section, std::string file);
bool AddSection(std::string section, std::string file);
bool Create(std::string file);
bool ValueExists(std::string key, std::string section, std::string file);
bool SectionExists(std::string section, std::string file);
bool Load(std::string file, std::vector<IniRecord>& records);
bool Save(std::string file, const std::vector<IniRecord>& records);

// The reader and writer on memory, for Load and Save (and the fuzzer).
// trailing: the comment lines after the last record, which belong to no
// record; the operations that rewrite a file keep them at its end.
std::vector<IniRecord> Parse(const std::string& text, std::string* trailing = nullptr);
std::string Serialize(const std::vector<IniRecord>& records, const std::string& trailing = "");

}  // namespace IniStore
