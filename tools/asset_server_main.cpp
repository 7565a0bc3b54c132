// The page server: serves exported folders on a loopback port by the window's own rule (the packer's
// table, the shell's resolver, types and headers), for the links in the service's mails (run.sh) and the
// browser tests, so a browser sees what the window sees.
//
//   larkspan_asset_server --root <folder> [--root <folder> ...] [--port N]
//
// Folders are packed at start in the order given; a path the first holds hides the same path in later
// ones (test pages go after the export). Listens on 127.0.0.1 only, prints "listening <port>" once
// ready, and ends when its standard input closes, so it never outlives the test run that started it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <glib-unix.h>
#include <libsoup/soup.h>

#include "appshell/asset_resolver.hpp"
#include "asset_pack.hpp"
#include "base/glib_handles.hpp"

namespace {

using larkspan::tools::PackedAssets;

// Every folder's files in one packed table; the first folder holding a path wins.
bool pack_roots(const std::vector<std::string>& roots, PackedAssets& out) {
  std::map<std::string, uint32_t> files;
  for (const auto& root : roots) {
    // Speed over size: the table lives only as long as the test run.
    auto packed = larkspan::tools::pack_assets(root, 1);
    if (!packed) {
      std::fprintf(stderr, "cannot pack %s: %s\n", root.c_str(), packed.error().c_str());
      return false;
    }
    const auto offset = static_cast<uint32_t>(out.blobs.size());
    for (auto& blob : packed->blobs) out.blobs.push_back(std::move(blob));
    for (const auto& file : packed->files) files.emplace(file.path, file.blob + offset);
  }
  // std::map orders by byte value, the order the resolver searches in.
  for (const auto& [path, blob] : files) out.files.push_back({path, blob});
  return true;
}

struct Server {
  appshell::AssetTable table;
};

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  const auto* server = static_cast<const Server*>(data);
  const std::string method = soup_server_message_get_method(msg);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  if (method != "GET" && method != "HEAD") {
    soup_message_headers_append(headers, "Allow", "GET, HEAD");
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  // The path as sent, still percent-encoded: the resolver decodes it, as it does for the window.
  const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
  auto answer = appshell::answer_asset(server->table, path ? path : "/");
  if (!answer) {
    const std::string text = larkspan::to_wire(answer.error());
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
    return;
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(msg, answer->content_type.c_str(), SOUP_MEMORY_COPY,
                                   reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
}

gboolean on_stdin(gint fd, GIOCondition, gpointer loop) {
  char buffer[256];
  if (::read(fd, buffer, sizeof buffer) <= 0) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> roots;
  guint port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--root") {
      roots.emplace_back(argv[i + 1]);
    } else if (flag == "--port") {
      port = static_cast<guint>(std::strtoul(argv[i + 1], nullptr, 10));
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (roots.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s --root <folder> [--root <folder> ...] [--port N]\n", argv[0]);
    return 2;
  }

  PackedAssets packed;
  if (!pack_roots(roots, packed)) return 1;
  std::vector<appshell::AssetEntry> entries;
  std::vector<appshell::AssetBlob> blobs;
  Server server{larkspan::tools::view_of(packed, entries, blobs)};

  auto soup = larkspan::adopt(soup_server_new("server-header", "larkspan-asset-server", nullptr));
  soup_server_add_handler(soup.get(), nullptr, on_request, &server, nullptr);
  larkspan::GErrorPtr error;
  if (!soup_server_listen_local(soup.get(), port, SOUP_SERVER_LISTEN_IPV4_ONLY, larkspan::out(error))) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", port, error->message);
    return 1;
  }
  GSList* uris = soup_server_get_uris(soup.get());
  std::printf("listening %d\n", uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1);
  std::fflush(stdout);
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  larkspan::GHandle<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, loop.get());
  g_main_loop_run(loop.get());
  return 0;
}
