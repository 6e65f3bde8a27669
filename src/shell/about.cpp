#include "shell/about.h"

#include "core/builtin_texts.h"
#include "core/lang_text.h"
#include "update/version_text.h"

namespace shell {

std::string AboutLine() {
  std::string line = GetLangText(text::kProductNameKey, text::kProductName) + " " + kRevisionText;
  const std::string rev = "$Rev: ";
  if (size_t at = line.find(rev); at != std::string::npos) line.replace(at, rev.size(), "1.0.");
  std::erase(line, '$');
  return line;
}

}  // namespace shell
