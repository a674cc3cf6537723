#include "src/shell/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::gtk");

namespace vimo::shell {
namespace {

// The indicator's id names its object on the session bus.
constexpr const char* kIndicatorId = "vimo";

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

}  // namespace

Tray::Tray(std::string icon, ClickHandler on_click) : on_click_(std::move(on_click)) {
  indicator_ =
      app_indicator_new(kIndicatorId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator_, "Vimo AI");
  set_menu(shell_menu(), false);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  if (indicator_ != nullptr) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
}

void Tray::set(const TrayState& state) {
  if (state.icon) {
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
      if (!item.accelerator.empty()) label += "\t" + item.accelerator;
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
