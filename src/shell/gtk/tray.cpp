/*
 * Puts the program's icon and menu into the desktop's tray and keeps them current. The constructor
 * writes both icon variants to disk, because the indicator takes icons by name from a folder, then
 * connects to the GTK theme settings and shows the shell's own menu. Later changes come through
 * set, which updates the parts a state carries, and through theme signals, which follow_theme
 * answers until a page brings its own icon. A click travels from the menu item through its
 * ItemData to the one on_click handler.
 */
#include "src/shell/gtk/tray.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "src/os/files/atomic_file.h"
#include "src/shell/gtk/program_icon.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::gtk");

namespace vimo::shell {
namespace {

// The indicator's id names its object on the session bus.
constexpr const char* kIndicatorId = "vimo";
// The icon names of the program's tray icon, in the indicator's icon folder: drawn dark
// for light panels, light for dark ones.
constexpr const char* kIconForLightTheme = "vimo-tray-dark";
constexpr const char* kIconForDarkTheme = "vimo-tray-light";
// Shown while the icon files cannot be written.
constexpr const char* kFallbackIcon = "system-search";

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed: std::tolower is undefined for negative values other than
  // EOF, and a plain char can be negative for non-ASCII bytes.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The canonical name of a modifier, or nothing when `word` is none. The platform's
// "command" is Ctrl here.
std::string_view modifier_name(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kModifiers = {{
      {"commandorcontrol", "Ctrl"},
      {"cmdorctrl", "Ctrl"},
      {"commandorctrl", "Ctrl"},
      {"control", "Ctrl"},
      {"ctrl", "Ctrl"},
      {"command", "Ctrl"},
      {"cmd", "Ctrl"},
      {"shift", "Shift"},
      {"alt", "Alt"},
      {"option", "Alt"},
      {"super", "Super"},
      {"meta", "Super"},
      {"win", "Super"},
  }};
  std::string key = lower(word);
  for (auto [name, canonical] : kModifiers) {
    if (key == name) return canonical;
  }
  return {};
}

// Known names get their short form whatever their case; other words keep their spelling with the
// first letter raised. So "ESCAPE" gives "Esc", "k" gives "K" and "f4" gives "F4".
std::string key_name(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kKeys = {{
      {"space", "Space"},
      {"enter", "Enter"},
      {"return", "Enter"},
      {"esc", "Esc"},
      {"escape", "Esc"},
      {"tab", "Tab"},
      {"backspace", "Backspace"},
      {"delete", "Del"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"plus", "+"},
      {"comma", ","},
  }};
  std::string key = lower(word);
  for (auto [name, shown] : kKeys) {
    if (key == name) return std::string(shown);
  }
  std::string out(word);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// What a click needs, allocated for one menu item and owned by its signal connection: free_item
// deletes it when the closure goes. on_click points at the Tray's own member, so the Tray has to
// stay alive while its menu can still be clicked.
struct ItemData {
  Tray::ClickHandler* on_click;
  std::string id;
  bool from_page;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  (*item->on_click)(item->id, item->from_page);
}

void free_item(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

TrayMenuItem menu_item(std::string_view id, std::string_view text) {
  TrayMenuItem item;
  item.id = id;
  item.text = text;
  return item;
}

TrayMenuItem separator() {
  TrayMenuItem item;
  item.separator = true;
  return item;
}

std::vector<TrayMenuItem> shell_menu() {
  return {menu_item(kTrayShowId, "Show Vimo"), separator(), menu_item(kTraySettingsId, "Settings"),
          separator(), menu_item(kTrayQuitId, "Quit Vimo")};
}

// Writes the icon's file for one theme; false when it cannot.
bool write_icon(const std::filesystem::path& folder, const char* name, bool dark_panel) {
  GdkPixbuf* icon = tray_icon(dark_panel);
  gchar* buffer = nullptr;
  gsize size = 0;
  bool encoded = gdk_pixbuf_save_to_buffer(icon, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(icon);
  if (!encoded) return false;
  auto written = os::replace_file_atomically(folder / fmt::format("{}.png", name),
                                             std::string_view(buffer, size));
  g_free(buffer);
  return written.has_value();
}

}  // namespace

// Splits at the plus signs, takes the last word as the key and those before it as modifiers, and
// puts the modifiers into one fixed order. "Shift+CmdOrCtrl+k" marks Shift and Ctrl as held and
// comes out as "Ctrl+Shift+K". An unknown word before the key, a modifier in the key's place or an
// empty last word gives the text back unchanged.
std::string accelerator_label(std::string_view accelerator) {
  std::vector<std::string_view> words;
  size_t start = 0;
  // The test is <= so that a closing plus still yields an empty last word: for "Ctrl+", of size 5,
  // the second round starts at 5 and adds "", which marks it as no shortcut. For "Ctrl++" that
  // round finds a plus at 5, takes it as the word and ends the loop with start at 7.
  while (start <= accelerator.size()) {
    size_t plus = accelerator.find('+', start);
    if (plus == std::string_view::npos) plus = accelerator.size();
    // "Ctrl++": the key is the plus itself.
    if (plus == start && plus < accelerator.size()) ++plus;
    words.push_back(accelerator.substr(start, plus - start));
    start = plus + 1;
  }
  if (words.empty() || words.back().empty()) return std::string(accelerator);
  static constexpr std::array<std::string_view, 4> kOrder = {"Ctrl", "Shift", "Alt", "Super"};
  std::array<bool, kOrder.size()> held{};
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    std::string_view modifier = modifier_name(words[i]);
    if (modifier.empty()) return std::string(accelerator);  // not a shortcut
    // The search succeeds because kOrder holds each canonical name of kModifiers; a new one must
    // go into both, or the index runs past held. A modifier named twice sets the same flag, so
    // "ctrl+cmd+q" gives "Ctrl+Q".
    held[std::ranges::find(kOrder, modifier) - kOrder.begin()] = true;
  }
  if (!modifier_name(words.back()).empty()) return std::string(accelerator);
  std::string label;
  for (size_t i = 0; i < kOrder.size(); ++i) {
    if (held[i]) label += fmt::format("{}+", kOrder[i]);
  }
  return label + key_name(words.back());
}

bool dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  // Either sign is enough: the application's preference, or "dark" in the theme's name in any
  // case, as in "Adwaita-dark".
  bool dark = prefer_dark || (theme != nullptr && lower(theme).find("dark") != std::string::npos);
  g_free(theme);
  return dark;
}

Tray::Tray(const std::filesystem::path& icon_folder, ClickHandler on_click)
    : on_click_(std::move(on_click)) {
  std::error_code ec;
  std::filesystem::create_directories(icon_folder, ec);
  // Both files are required, since a theme change may ask for the other one at any time. If either
  // fails, the fallback icon stays until a page sets its own.
  icons_ready_ = !ec && write_icon(icon_folder, kIconForLightTheme, false) &&
                 write_icon(icon_folder, kIconForDarkTheme, true);
  if (!icons_ready_) {
    LOG_WARN("cannot write the tray icons into [{}]; showing a theme icon", icon_folder.string());
  }
  indicator_ =
      app_indicator_new(kIndicatorId, kFallbackIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (icons_ready_) app_indicator_set_icon_theme_path(indicator_, icon_folder.c_str());
  app_indicator_set_title(indicator_, "Vimo AI");
  follow_theme();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    theme_handlers_[0] = g_signal_connect(settings, "notify::gtk-theme-name",
                                          G_CALLBACK(&Tray::on_theme_changed), this);
    theme_handlers_[1] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                          G_CALLBACK(&Tray::on_theme_changed), this);
  }
  set_menu(shell_menu(), false);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

std::string Tray::icon() const {
  const gchar* name = app_indicator_get_icon(indicator_);
  return name != nullptr ? name : "";
}

void Tray::on_theme_changed(void*, void*, Tray* self) { self->follow_theme(); }

void Tray::follow_theme() {
  // A page's icon wins for good, as nothing sets page_icon_ back to false.
  if (page_icon_ || !icons_ready_) return;
  bool dark = dark_theme();
  app_indicator_set_icon_full(indicator_, dark ? kIconForDarkTheme : kIconForLightTheme, "Vimo AI");
  LOG_DEBUG("tray icon for a [{}] theme", dark ? "dark" : "light");
}

Tray::~Tray() {
  // The theme handlers hold a raw pointer to this object, while the settings object belongs to GTK
  // and lives on. Left connected, they would be called for a Tray that is gone.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (unsigned long handler : theme_handlers_) {
      if (handler != 0) g_signal_handler_disconnect(settings, handler);
    }
  }
  if (indicator_ != nullptr) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
}

// Each field is optional, and an absent one leaves that part of the tray as it was.
void Tray::set(const TrayState& state) {
  if (state.icon) {
    page_icon_ = true;
    app_indicator_set_icon_full(indicator_, state.icon->c_str(), "Vimo AI");
  }
  if (state.tooltip) {
    // Tray hosts show the title as the icon's tooltip.
    app_indicator_set_title(indicator_, state.tooltip->c_str());
  }
  if (state.menu) set_menu(*state.menu, true);
}

void Tray::set_menu(const std::vector<TrayMenuItem>& items, bool from_page) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      std::string label = item.text;
      // The shortcut is just text after a tab in the label; no key is bound here.
      if (!item.accelerator.empty()) label += "\t" + accelerator_label(item.accelerator);
      widget = gtk_menu_item_new_with_label(label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                            new ItemData{&on_click_, item.id, from_page}, &free_item,
                            GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  // The indicator holds the menu from now on; the old one goes with its last reference.
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  menu_ = menu;
  page_menu_ = from_page;
  LOG_DEBUG("tray menu set with [{}] items", items.size());
}

}  // namespace vimo::shell
