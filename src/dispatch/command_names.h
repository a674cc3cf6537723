// The name of every command the interface may call, in one place. An area registers its
// commands under these names (command_table.h); a name registered but not listed here,
// or listed but registered nowhere, stops the program at start-up.
#pragma once

#include <array>
#include <string_view>

namespace vimo::dispatch {

inline constexpr auto kCommandNames = std::to_array<std::string_view>({
    // Start-up, language, launch at login.
    "backend_setup",
    "update_app_lang",
    "change_autostart",
    // The global shortcut.
    "change_shortcut",
    "get_current_shortcut",
    "unregister_shortcut",
    // Windows, paths, the log, the selection toolbar.
    "show_vimo",
    "hide_vimo",
    "show_settings",
    "show_check",
    "hide_check",
    "change_window_height",
    "get_file_icon",
    "path_absolute",
    "app_log_dir",
    "shell_log",
    "set_selection_enabled",
    "get_selection_enabled",
    // Opening a hit; the addresses and files a page opens.
    "open",
    "shell_open_url",
    "shell_reveal_item",
    // Search and its settings.
    "query_vimo_fusion",
    "get_allow_self_signature",
    "set_allow_self_signature",
    "get_local_query_source_weight",
    "set_local_query_source_weight",
    // Servers.
    "add_vimo_server",
    "list_vimo_servers",
    "enable_server",
    "disable_server",
    "remove_vimo_server",
    "logout_vimo_server",
    "refresh_vimo_server_info",
    "handle_sso_callback",
    "get_user_profiles",
    "get_system_settings",
    "get_connectors_by_server",
    "get_app_search_source",
    "datasource_search",
    "mcp_server_search",
    // Assistant, chat, attachments and speech.
    "chat_create",
    "chat_chat",
    "open_session_chat",
    "close_session_chat",
    "cancel_session_chat",
    "delete_session_chat",
    "update_session_chat",
    "session_chat_history",
    "chat_history",
    "assistant_search",
    "assistant_get",
    "assistant_get_multi",
    "ask_ai",
    "upload_attachment",
    "get_attachment_by_ids",
    "delete_attachment",
    "transcription",
    "synthesize",
    // Extensions.
    "extension_on_opened",
    "quicklink_link_arguments",
    "is_extension_compatible",
    "list_extensions",
    "enable_extension",
    "disable_extension",
    "set_extension_alias",
    "register_extension_hotkey",
    "unregister_extension_hotkey",
    "is_extension_enabled",
    "open_third_party_extension",
    "search_extension",
    "extension_detail",
    "install_extension_from_store",
    "install_local_extension",
    "uninstall_extension",
    "apis",
    "read_dir",
    // Built-in extensions: applications and file search.
    "get_app_list",
    "get_app_search_path",
    "get_app_metadata",
    "add_app_search_path",
    "remove_app_search_path",
    "reindex_applications",
    "get_file_system_config",
    "set_file_system_config",
});

}  // namespace vimo::dispatch
