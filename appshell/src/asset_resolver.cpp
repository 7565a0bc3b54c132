/*
 * Turns a request path into an entry of the packed asset table and unpacks its bytes. answer_asset
 * drives the whole path: resolve_asset decodes and normalises the request, then tries the exact
 * page, the exported placeholder of a dynamic route and at last the root page. The blob that the
 * found entry points to is decompressed and checked against its recorded size, and the content
 * type comes from the entry's own path, not from the request. Lookups rely on the table being
 * sorted by path.
 */
#include "appshell/asset_resolver.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include <brotli/decode.h>

namespace appshell {

namespace {

// Dynamic routes are exported once, under this folder in place of the id.
constexpr std::string_view kPlaceholder = "__larkspan__";
// The closing slash is part of the match, so "/task" and "/tasks/1" belong to no dynamic route.
constexpr std::array<std::string_view, 3> kDynamicRoutes = {"/task/", "/journeys/", "/review/companion/"};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both digits inside the text: in "/today%2" the '%' has one character after
    // it and is copied as it stands. Decoding is a single pass, so "%2520" becomes "%20" and not a
    // space.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Tries the three forms a page can be exported in, the exact file first: "/about" finds
// "/about.html" and "/today" finds "/today/index.html".
const AssetEntry* find_page(const AssetTable& table, const std::string& path) {
  if (const AssetEntry* e = find_asset(table, path)) return e;
  if (const AssetEntry* e = find_asset(table, path + ".html")) return e;
  return find_asset(table, path + "/index.html");
}

// "/task/abc/index.txt" -> "/task/__larkspan__/index.txt"; nullopt for paths of no dynamic route.
std::optional<std::string> placeholder_path(std::string_view path) {
  for (std::string_view route : kDynamicRoutes) {
    if (!path.starts_with(route)) continue;
    std::string_view rest = path.substr(route.size());
    size_t slash = rest.find('/');
    std::string_view id = rest.substr(0, slash);
    // An id can be empty for a path such as "/task//x". The placeholder itself as id would only
    // give back the path the caller has already looked up.
    if (id.empty() || id == kPlaceholder) return std::nullopt;
    std::string out(route);
    out += kPlaceholder;
    if (slash != std::string_view::npos) out += rest.substr(slash);
    return out;
  }
  return std::nullopt;
}

}  // namespace

// Binary search, so the entries must be in ascending byte order of their paths; in an unsorted
// table, files that are present could be missed. lower_bound gives the first entry not less than
// the path, hence the equality check after it.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != table.entries.end() && it->path == path ? &*it : nullptr;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path) {
  // Decoding comes before the slashes are normalised, so an encoded slash at either end counts
  // like a plain one.
  std::string path = percent_decode(request_path);
  // The table's form: one leading "/", no trailing "/" (the folder's index.html is tried below).
  size_t first = path.find_first_not_of('/');
  path = first == std::string::npos ? std::string("/") : "/" + path.substr(first);
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  if (path == "/") return find_asset(table, "/index.html");
  // Real pages win over the placeholder, so a page exported under a concrete id would be served
  // for that id.
  if (const AssetEntry* e = find_page(table, path)) return e;
  if (auto dynamic = placeholder_path(path))
    if (const AssetEntry* e = find_page(table, *dynamic)) return e;
  return find_asset(table, "/index.html");
}

std::expected<std::vector<uint8_t>, larkspan::Error> try_decompress_blob(const AssetBlob& blob) {
  // One more byte than recorded lets a stream longer than its record show up as a failure.
  std::vector<uint8_t> out(blob.size + 1);
  // Goes in as the room in the buffer and comes back as the number of bytes written. With a record
  // of 100 the room is 101, so a stream of 101 bytes decodes but fails the size comparison.
  size_t decoded = out.size();
  BrotliDecoderResult result =
      BrotliDecoderDecompress(blob.compressed.size(), blob.compressed.data(), &decoded, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != blob.size)
    return std::unexpected(larkspan::make_error("asset_decompress_failed"));
  out.resize(decoded);
  return out;
}

// An empty result can mean a broken blob or an empty file; callers that must tell them apart use
// try_decompress_blob.
std::vector<uint8_t> decompress_blob(const AssetBlob& blob) {
  auto bytes = try_decompress_blob(blob);
  return bytes ? std::move(*bytes) : std::vector<uint8_t>();
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".xml", "application/xml"},
  };
  // Cut to the last path segment first, so a dot in a folder name, as in "/folder.d/file", is not
  // taken for an extension.
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  // Page payloads: the client router takes them only as component streams.
  if (name.ends_with(".txt"))
    return name == "index.txt" || path.find("/__next.") != std::string_view::npos ? "text/x-component"
                                                                                  : "text/plain; charset=utf-8";
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    // The social-card images are exported without an extension.
    if (name == "opengraph-image" || name == "twitter-image") return "image/png";
    return "application/octet-stream";
  }
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [suffix, type] : kTypes)
    if (ext == suffix) return type;
  return "application/octet-stream";
}

std::expected<AssetAnswer, larkspan::Error> answer_asset(const AssetTable& table, std::string_view request_path) {
  const AssetEntry* entry = resolve_asset(table, request_path);
  // Reached only when the table has no "/index.html" either, since unknown paths fall back to that
  // page.
  if (entry == nullptr) return std::unexpected(larkspan::make_error("asset_not_found"));
  auto bytes = try_decompress_blob(table.blobs[entry->blob]);
  if (!bytes) return std::unexpected(bytes.error());
  return AssetAnswer{entry->path, std::string(content_type_for(entry->path)), std::move(*bytes)};
}

}  // namespace appshell
