// The document-start script that gives a page of the app origin its bridge globals and cookie jar.
#pragma once

#include <string>
#include <string_view>

namespace appshell {

// Facts the page may read synchronously (window.__LARKSPAN__.os.*).
struct OsFacts {
  std::string platform = "linux";
  std::string type = "linux";
  std::string family = "unix";
  std::string arch = "x86_64";
  std::string version;
  std::string exe_extension;
};

// Defines, once per document and only in the top frame:
//  window.__LARKSPAN_INTERNALS__  { invoke(cmd, args) -> Promise, dispatchEvent(event, payload) }
//  window.__LARKSPAN__            { core.invoke, event.listen/once/unlisten/emit/emitTo, os.*, app.*,
//                                   opener.openUrl, notification.*, deepLink.getCurrent }
//  window.__LARKSPAN_SHELL__ = true
// and, at the app origin, a document.cookie kept in web storage (WebKit keeps none for custom schemes).
// `secret` stays in the script's closure; the native side answers only calls that carry it.
std::string bridge_script(std::string_view secret, const OsFacts& facts);

}  // namespace appshell
