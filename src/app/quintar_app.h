#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/startup_folders.h"
#include "platform/instance_lock.h"
#include "platform/window/ui_host.h"

// The single-instance lock, held from its creation to the end of the window loop.
extern std::unique_ptr<platform::InstanceLock> InstanceMutex;

// The whole life of the program: prepares data/ and the configuration,
// reads the command line, enforces one running instance, starts the local
// services and runs the player window until it is closed. Always false.
class CQuintarApp {
 public:
  bool InitInstance(int argc, const char* const* argv);
};

// Logs and cache folders, build stamp check, boot log, debug log, then the
// background services.
void StartServices();

// Deletes every file below folder (ending in "/"); folders stay.
void EmptyFolder(const std::string& folder);

// Runs a new window from makeWindow while the run ends with the cancel
// result; an exception out of a run counts as the cancel result.
void RunPlayerWindowLoop(const std::function<std::unique_ptr<platform::UiWindow>()>& makeWindow);
