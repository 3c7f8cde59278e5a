// The program's entry: a second copy ends at once with exit status 1 (the
// platform's entry tells the user why); the first starts up and runs the main
// loop until the main window is closed.
#include "app/main_window.h"
#include "platform/windows.h"
#include "res/resources.h"

int WinMain(platform::HINSTANCE instance, platform::HINSTANCE previousInstance, const char*,
            std::int16_t showCommand) {
  if (previousInstance != 0) return 1;
  platform::SetResourceTable(&kestrel::res::Resources());
  if (!kestrel::StartUp(instance, showCommand)) return 0;
  return kestrel::RunMainLoop();
}
