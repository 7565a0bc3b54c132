/*
 * Shows a desktop toast by running a generated PowerShell script. The title and body are escaped,
 * placed in toast XML, and that XML sits inside a double-quoted PowerShell string, so the text
 * passes through two parsers. A script that cannot start and one that ends unsuccessfully both
 * come back as notification_failed.
 */
#include "lib/notification.hpp"

#include "base/text.hpp"

namespace larkspan {

std::string escape_toast_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&':
      case '<':
      case '>':
      case '"':
      case '\'':
      case '$':
      // PowerShell leaves a numeric reference alone and the XML parser turns it back into the
      // character: '$' travels as &#36;. The output is not scanned again, so the new '&' is not
      // escaped twice.
      case '`': out += "&#" + std::to_string(static_cast<int>(c)) + ";"; continue;
      default: break;
    }
    // U+201C, U+201D and U+201E are E2 80 9C, E2 80 9D and E2 80 9E.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0x9C && third <= 0x9E) {
        // The last byte's low six bits complete the code point: 0x9C & 0x3F is 0x1C, and 0x2000 +
        // 0x1C gives 8220.
        out += "&#" + std::to_string(0x2000 + (third & 0x3F)) + ";";
        // With the loop's own step this passes all three bytes.
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string toast_script(std::string_view title, std::string_view body) {
  std::string script =
      "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
      "> $null; [Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, ContentType = WindowsRuntime] "
      "> $null; $xml = New-Object Windows.Data.Xml.Dom.XmlDocument; $xml.LoadXml(";
  script += '"';
  // The attribute uses single quotes because a double quote would end the PowerShell string.
  script += "<toast><visual><binding template='ToastGeneric'><text>";
  script += escape_toast_text(title);
  script += "</text><text>";
  script += escape_toast_text(body);
  script += "</text></binding></visual></toast>";
  script += '"';
  script +=
      "); $toast = [Windows.UI.Notifications.ToastNotification]::new($xml); "
      "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('Larkspan').Show($toast)";
  return script;
}

std::expected<void, Error> show_local_notification(const ProgramSearch& search, std::string_view title,
                                                   std::string_view body) {
  auto run = run_powershell(search, toast_script(title, body));
  if (!run) return std::unexpected(make_error("notification_failed", run.error().text));
  if (!run->success) return std::unexpected(make_error("notification_failed", utf8_lossy(run->stderr_bytes)));
  return {};
}

}  // namespace larkspan
