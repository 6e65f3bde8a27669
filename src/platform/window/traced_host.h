#pragma once
#include <memory>

#include "platform/window/ui_host.h"

namespace platform {

// Writes one STREMORA_TRACE line for every call the program makes into the
// window host and for every event the host delivers to the window, then
// passes it on. Both backends sit behind it, so a trace reads the same
// whichever of them runs.
class TracedHost : public UiHost {
 public:
  explicit TracedHost(std::unique_ptr<UiHost> inner) : inner_(std::move(inner)) {}

  int RunModal(UiWindow& window) override;
  void EndModal(int result) override;
  void Wait(unsigned milliseconds) override { inner_->Wait(milliseconds); }
  bool PostCommand(int id) override { return inner_->PostCommand(id); }
  bool RequestClose() override { return inner_->RequestClose(); }
  void PostQuit(int exitCode) override;
  void SetTimer(int id, unsigned milliseconds) override { inner_->SetTimer(id, milliseconds); }
  void KillTimer(int id) override { inner_->KillTimer(id); }
  void SetButtonTexts(std::function<ButtonTexts()> texts) override { inner_->SetButtonTexts(std::move(texts)); }
  int MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                 MessageButtons buttons) override;

  void SetCaption(const std::string& text) override;
  std::string Caption() override { return inner_->Caption(); }
  void SetIcon(int resource) override;
  void AppendSystemMenu(const std::string& text, int command) override;
  void MoveControl(int control, int x, int y, int width, int height) override;
  Rect ControlRect(int control) override { return inner_->ControlRect(control); }
  void RaiseControl(int control) override;
  void ShowCursor(bool show) override;
  void CursorPosition(int* x, int* y) override { inner_->CursorPosition(x, y); }
  int TrackContextMenu(const std::vector<MenuItem>& items, int x, int y) override;
  void ShowAboutBox(const std::string& caption, const std::string& line, const std::string& secondLine) override;
  void FlashPut(int control, const std::string& property, const std::string& value) override;
  void FlashStop(int control) override;
  bool FlashCallFunction(int control, const std::string& request) override;
  void FlashShowMessage(int control, const std::string& text) override;
  void BrowserNavigate(int control, const std::string& url) override;
  void OpenWithDefaultHandler(const std::string& url) override;
  unsigned WindowStyle() override { return inner_->WindowStyle(); }
  void SetWindowStyle(unsigned style) override;
  Placement WindowPlacement() override { return inner_->WindowPlacement(); }
  void SetWindowPlacement(const Placement& placement) override;
  Rect DesktopRect() override { return inner_->DesktopRect(); }
  Rect AdjustForFrame(const Rect& client, unsigned style) override { return inner_->AdjustForFrame(client, style); }
  DisplayMode CurrentDisplayMode() override { return inner_->CurrentDisplayMode(); }
  bool EnumDisplayMode(int index, DisplayMode* mode) override { return inner_->EnumDisplayMode(index, mode); }
  bool ChangeDisplayMode(const DisplayMode& mode) override;
  bool TaskbarRect(Rect* rect) override { return inner_->TaskbarRect(rect); }
  void MoveTaskbar(const Rect& rect) override { inner_->MoveTaskbar(rect); }
  void EnableTaskbar(bool enable) override { inner_->EnableTaskbar(enable); }
  void ShowTaskbar(bool show) override { inner_->ShowTaskbar(show); }
  void ShowSplash(const std::string& productName) override;
  void PaintSplash(const SplashLogo& logo) override;
  void CloseSplash() override;
  std::optional<std::string> FlashRuntimeVersion() override { return inner_->FlashRuntimeVersion(); }

 private:
  std::unique_ptr<UiHost> inner_;
};

}  // namespace platform
