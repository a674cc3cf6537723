// The tray icon (a StatusNotifierItem on the session bus, through libayatana-appindicator,
// which falls back to an XEmbed icon when no tray host runs) with its menu.
//
// The shell creates it at start with a menu of its own (show the launcher, settings,
// quit), so the program can always be reached; a page may replace the icon, the tooltip
// and the menu. A click on an item calls `on_click` with the item's id and whether the
// item was one of the page's. Until a page sets an icon of its own, the icon is the
// program's, in the one-colour form that suits the desktop theme (light or dark), and
// follows the theme when it changes. Shortcuts show in this desktop's notation
// ("Ctrl+Shift+Space"), whichever notation the page used.
//
// Private to the GTK shell; main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/ports/shell_operations.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace vimo::shell {

// The ids of the shell's own menu items.
inline constexpr std::string_view kTrayShowId = "show_vimo";
inline constexpr std::string_view kTraySettingsId = "show_settings";
inline constexpr std::string_view kTrayQuitId = "quit";

// A shortcut as the menu shows it: "CommandOrControl+Q" and "ctrl+q" both give "Ctrl+Q",
// "ctrl+shift+space" gives "Ctrl+Shift+Space". A text that is no shortcut is kept as is.
std::string accelerator_label(std::string_view accelerator);

// Whether the GTK theme in use is a dark one.
bool dark_theme();

class Tray {
 public:
  using ClickHandler = std::function<void(const std::string& id, bool from_page)>;

  // The theme's icon files are written into `icon_folder` (made when missing).
  Tray(const std::filesystem::path& icon_folder, ClickHandler on_click);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set(const TrayState& state);
  // The icon shown now: a name of the theme or of the icon folder, or a file path.
  std::string icon() const;

 private:
  void set_menu(const std::vector<TrayMenuItem>& items, bool from_page);
  void follow_theme();
  static void on_theme_changed(void* settings, void* spec, Tray* self);

  ClickHandler on_click_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool page_menu_ = false;
  bool page_icon_ = false;  // a page set the icon: the theme no longer picks it
  bool icons_ready_ = false;
  unsigned long theme_handlers_[2] = {0, 0};
};

}  // namespace vimo::shell
