/*
 * Picks an icon for a path and returns it as one string, which is either the path of an icon
 * theme's file or one of the interface's icon names. The theme is asked first, by content type;
 * when there is no type or the theme has no picture, the choice falls to the name lookup, which
 * tries the folder test, then the extension table, then the unknown icon. The source that uses the
 * result tells the two kinds apart by the leading slash. Nothing is cached, so the folder test
 * goes to the disk each time.
 */
#include "src/extension/built_in/file_search/file_icon.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "src/os/icons/icons.h"

namespace vimo::extension::file_search {
namespace {

constexpr std::pair<std::string_view, std::string_view> kIconByExtension[] = {
    {"jpg", "font_file_image"},
    {"jpeg", "font_file_image"},
    {"png", "font_file_image"},
    {"pdf", "font_file_document_pdf"},
    {"txt", "font_file_txt"},
    {"text", "font_file_txt"},
    {"doc", "font_file_document_word"},
    {"docx", "font_file_document_word"},
    {"xls", "font_file_spreadsheet_excel"},
    {"xlsx", "font_file_spreadsheet_excel"},
    {"mp3", "font_file_audio"},
    {"wav", "font_file_audio"},
    {"aac", "font_file_audio"},
    {"ogg", "font_file_audio"},
    {"m4a", "font_file_audio"},
    {"flac", "font_file_audio"},
    {"mp4", "font_file_video"},
    {"avi", "font_file_video"},
    {"mov", "font_file_video"},
    {"mkv", "font_file_video"},
    {"wmv", "font_file_video"},
    {"flv", "font_file_video"},
    {"webm", "font_file_video"},
    {"h", "font_file_csource"},
    {"c", "font_file_csource"},
    {"cc", "font_file_csource"},
    {"hpp", "font_file_csource"},
    {"cpp", "font_file_csource"},
    {"cxx", "font_file_csource"},
    {"toml", "font_file_toml"},
    {"rs", "font_file_rustscript1"},
    {"md", "font_file_markdown"},
    {"markdown", "font_file_markdown"},
    {"terminal", "font_file_terminal1"},
    {"7z", "font_file_zip"},
    {"gz", "font_file_zip"},
    {"zip", "font_file_zip"},
    {"rar", "font_file_zip"},
    {"tar", "font_file_zip"},
    {"bz2", "font_file_zip"},
    {"dmg", "font_file_dmg"},
    {"htm", "font_file_html"},
    {"html", "font_file_html"},
    {"json", "font_file_json"},
    {"xml", "font_file_xml"},
    {"yml", "font_file_yaml"},
    {"yaml", "font_file_yaml"},
    {"css", "font_file_css"},
    {"vue", "font_file_vue"},
    {"jsx", "font_file_react"},
    {"tsx", "font_file_react"},
    {"sql", "font_file_sql"},
    {"csv", "font_file_csv"},
    {"js", "font_file_javascript"},
    {"mjs", "font_file_javascript"},
    {"lnk", "font_file_lnk"},
    {"ts", "font_file_typescript"},
    {"py", "font_file_python"},
    {"pyw", "font_file_python"},
    {"java", "font_file_java"},
    {"go", "font_file_golang"},
    {"rb", "font_file_ruby"},
    {"php", "font_file_php"},
    {"sass", "font_file_sass"},
    {"scss", "font_file_sass"},
    {"sketch", "font_file_sketch"},
    {"ai", "font_file_adobe_ai"},
    {"psd", "font_file_adobe_psd"},
    {"prproj", "font_file_adobe_pr"},
    {"aup", "font_file_adobe_au"},
    {"aup3", "font_file_adobe_au"},
    {"aep", "font_file_adobe_ae"},
    {"lrcat", "font_file_adobe_lr"},
    {"xd", "font_file_adobe_xd"},
    {"fla", "font_file_adobe_fl"},
    {"indd", "font_file_adobe_id"},
    {"svg", "font_file_svg"},
    {"epub", "font_file_epub"},
};

constexpr std::string_view kFolderIcon = "font_file_folder";
constexpr std::string_view kUnknownIcon = "font_file_unknown";

// The error_code overload makes a missing or unreadable path count as no folder instead of
// throwing. Symbolic links are followed, so a link to a folder is a folder.
bool is_folder(std::string_view path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(path), error);
}

// The part of the last component after its last full stop, lower-cased (ASCII only: the
// table holds nothing else); empty when the name has no full stop past its first character.
std::string extension_of(std::string_view path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name. A path that ends in a slash gives an empty name and so no extension.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return "";
  // A name that ends in a full stop, such as "notes.", yields an empty extension, which matches no
  // key of the table.
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    // Bytes outside A to Z, those of multi-byte UTF-8 characters among them, pass unchanged, and
    // the locale plays no part.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace

std::string file_icon_name(std::string_view path) {
  // Comes before the extension, so that a folder named photos.jpg is shown as a folder and not as
  // an image.
  if (is_folder(path)) return std::string(kFolderIcon);
  std::string extension = extension_of(path);
  for (const auto& [known, icon] : kIconByExtension) {
    if (known == extension) return std::string(icon);
  }
  return std::string(kUnknownIcon);
}

std::string file_icon(std::string_view path, const std::optional<std::string>& media_type) {
  std::optional<std::string> type = media_type;
  // Overrides the type the caller passed, and supplies one when there was none, so a folder can
  // get its theme picture in either case.
  if (is_folder(path)) type = "inode/directory";
  if (type) {
    if (auto themed = os::icon_for_content_type(*type)) return themed->string();
  }
  return file_icon_name(path);
}

}  // namespace vimo::extension::file_search
