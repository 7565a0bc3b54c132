// Finding the embedded file for a request path of the app origin, and reading it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/context.hpp"
#include "base/error.hpp"

namespace appshell {

// The entry with exactly this path, or nullptr.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

// The entry that serves `request_path` (the URL's path, percent-encoded or not, without query or
// fragment): "" and "/" are "/index.html"; otherwise the path itself, then path + ".html", then
// path + "/index.html" (a trailing "/" is dropped first). A page of a dynamic route ("/task/<id>",
// "/journeys/<id>", "/review/companion/<id>", and the payload files below them) is served from that
// route's "__larkspan__" export. Anything else falls back to "/index.html"; nullptr only when the table
// has no root page.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path);

// The uncompressed bytes of a blob; "asset_decompress_failed" when the stream is broken or its length is
// not the recorded size.
std::expected<std::vector<uint8_t>, larkspan::Error> try_decompress_blob(const AssetBlob& blob);

// As above, empty on failure (which a table produced by the build cannot give).
std::vector<uint8_t> decompress_blob(const AssetBlob& blob);

// The Content-Type for a file path, by its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// What the app origin answers for a request path: the resolved file, its bytes and its type. The window's
// scheme handler and the loopback server of the browser tests both answer through this, so pages see the
// same thing in both. Answers carry no Cache-Control: the embedded files cannot change while the program
// runs, and WebKit then keeps the scripts and styles every page shares instead of fetching, decompressing
// and compiling them again on each page load.
struct AssetAnswer {
  std::string_view path;  // the table's entry
  std::string content_type;
  std::vector<uint8_t> body;
};

// "asset_not_found" when the table has no root page, "asset_decompress_failed" as above.
std::expected<AssetAnswer, larkspan::Error> answer_asset(const AssetTable& table, std::string_view request_path);

}  // namespace appshell
