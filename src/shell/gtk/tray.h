// The tray icon (a StatusNotifierItem on the session bus, through libayatana-appindicator,
// which falls back to an XEmbed icon when no tray host runs) with its menu.
//
// The shell creates it at start with a menu of its own (show the launcher, settings,
// quit), so the program can always be reached; a page may replace the icon, the tooltip
// and the menu. A click on an item calls `on_click` with the item's id and whether the
// item was one of the page's.
//
// Private to the GTK shell; main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "src/ports/shell_operations.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace vimo::shell {

// The ids of the shell's own menu items.
inline constexpr std::string_view kTrayShowId = "show_vimo";
inline constexpr std::string_view kTraySettingsId = "show_settings";
inline constexpr std::string_view kTrayQuitId = "quit";

class Tray {
 public:
  using ClickHandler = std::function<void(const std::string& id, bool from_page)>;

  Tray(std::string icon, ClickHandler on_click);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set(const TrayState& state);

 private:
  void set_menu(const std::vector<TrayMenuItem>& items, bool from_page);

  ClickHandler on_click_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool page_menu_ = false;
};

}  // namespace vimo::shell
