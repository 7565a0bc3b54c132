#include "lib/scheme_registration.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include "base/glib_handles.hpp"

namespace larkspan {
namespace {

// One argument of an Exec line: quoted, with the characters the desktop entry format reserves inside
// quotes escaped, then the string-value escaping of backslashes; "%" doubled so it is no field code.
std::string exec_argument(const std::string& raw) {
  // The order of the two passes matters: the first adds the quoting backslashes, the second
  // doubles every backslash, those included. One backslash in the path therefore ends up as four,
  // and a dollar sign gets two in front of it.
  std::string quoted = "\"";
  for (char c : raw) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

// A missing or unreadable file gives an empty string, which never equals an entry's text, so the
// caller writes the entry anew.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a sibling file and renames it over the target, so a reader finds either the old text or
// the whole new one. The same folder keeps the rename within one file system.
std::expected<void, std::string> write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected("cannot create " + path.parent_path().string() + ": " + error.message());
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing brings a write error into the stream's state before the check; a failed open shows
    // up there too. The block then closes the file ahead of the rename.
    out.flush();
    if (!out) return std::unexpected("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, path, error);
  if (error) return std::unexpected("cannot replace " + path.string() + ": " + error.message());
  return {};
}

}  // namespace

std::string scheme_desktop_entry(const std::filesystem::path& executable) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Larkspan\n"
      "Comment=Opens larkspan:// links in Larkspan\n"
      "Exec=" +
      exec_argument(executable.string()) +
      " %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=" +
      std::string(kSchemeMimeType) + ";\n";
  return text;
}

std::filesystem::path user_applications_dir() { return std::filesystem::path(g_get_user_data_dir()) / "applications"; }

std::expected<std::filesystem::path, std::string> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot find the program's file: " + error.message());
  return path;
}

// True means the entry was written or the default was set; false means both already matched.
std::expected<bool, std::string> register_url_scheme(const std::filesystem::path& executable) {
  // A path with a line break would end the Exec line early and add lines of its own.
  if (executable.string().find_first_of("\r\n") != std::string::npos)
    return std::unexpected("the program's path holds a line break");
  const std::filesystem::path entry = user_applications_dir() / kSchemeDesktopId;
  const std::string text = scheme_desktop_entry(executable);
  bool written = false;
  if (read_file(entry) != text) {
    if (auto wrote = write_atomically(entry, text); !wrote) return std::unexpected(wrote.error());
    written = true;
  }
  // Loaded only as a check; the object is dropped at once.
  if (!adopt(g_desktop_app_info_new_from_filename(entry.c_str())))
    return std::unexpected("cannot read " + entry.string());

  std::string mime(kSchemeMimeType);
  auto current = adopt(g_app_info_get_default_for_type(mime.c_str(), FALSE));
  // There may be no default at all, and g_strcmp0 also accepts a null id.
  bool ours = current && g_strcmp0(g_app_info_get_id(current.get()), std::string(kSchemeDesktopId).c_str()) == 0;
  // A freshly written entry goes on to be set as default even if it already was.
  if (ours && !written) return false;

  // Looked up by id, so the default names the entry in the applications folder.
  auto by_id = adopt(g_desktop_app_info_new(std::string(kSchemeDesktopId).c_str()));
  if (!by_id) return std::unexpected(std::string(kSchemeDesktopId) + " is not found in the applications folders");
  GErrorPtr error;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(by_id.get()), mime.c_str(), out(error)))
    return std::unexpected("cannot make " + std::string(kSchemeDesktopId) + " the default: " + message_of(error));
  return true;
}

}  // namespace larkspan
