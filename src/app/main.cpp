#include "app/quintar_app.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::InitProcess();
  CQuintarApp app;
  app.InitInstance(argc, argv);
  return 0;
}
