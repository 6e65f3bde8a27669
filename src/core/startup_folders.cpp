#include "core/startup_folders.h"

std::string StartupDirectory;
std::string CacheFolder;
