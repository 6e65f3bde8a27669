#include "app/startup_folders.h"

std::string StartupDirectory;
std::string CacheFolder;
