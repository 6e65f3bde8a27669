#pragma once
#include <string>

// The framework's command-line pass: each argument after the program name,
// with one leading '-' or '/' removed, goes to the handler.
class CCommandLineInfo {
 public:
  virtual ~CCommandLineInfo() = default;
  virtual void ParseParam(const std::string& param, bool flag, bool last) = 0;
};

void ParseCommandLine(int argc, const char* const* argv, CCommandLineInfo& info);

// First pass: stores "lang", "logo" and "title" as CONFIG/Language, Logo and
// WindowTitle of the configuration file (only when that file exists).
class CMyConfigCommandLineInfo : public CCommandLineInfo {
 public:
  void ParseParam(const std::string& param, bool flag, bool last) override;
};

// Second pass: the word "flash" sets m_bFlash.
class CMyCommandLineInfo : public CCommandLineInfo {
 public:
  void ParseParam(const std::string& param, bool flag, bool last) override;
  bool m_bFlash = false;
};
