/*
 * Checks path resolution, decompression and content types, first on a small tree packed during the
 * test and then on the table built into the program. The fixture writes the tree, packs it and
 * makes a table view that its tests query through resolve_asset. The decompression tests make
 * their own Brotli stream and damage it or its recorded size. The last test walks the web export
 * on disk and compares it with the embedded table in both directions, and is skipped when there is
 * no export.
 */
#include "appshell/asset_resolver.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "asset_pack.hpp"
#include "temp_tree.hpp"

namespace appshell {
namespace {

using larkspan::tools::TempTree;

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A small export laid out like the real one; every file's content is its own path.
class AssetResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gaps in this list matter as much as the files. There is no "task/index.html", so "/task"
    // must end at the root page, while "review/index.html" stands next to the dynamic route below
    // "review/companion/". "404.html" is there, yet unknown paths are expected to get
    // "index.html".
    for (const char* path : {"index.html", "index.txt", "404.html", "about.html", "today/index.html", "today/index.txt",
                             "review/index.html", "task/__larkspan__/index.html", "task/__larkspan__/index.txt",
                             "task/__larkspan__/__next.task/$d$id/__PAGE__.txt", "journeys/__larkspan__/index.html",
                             "review/companion/__larkspan__/index.html", "manifest.webmanifest", "logo/favicon.ico",
                             "settings/local-runtime/index.html", "a b/index.html"})
      m_tree.write(path, std::string("/") + path);
    auto packed = larkspan::tools::pack_assets(m_tree.root(), 1);
    // A fatal failure in SetUp keeps the test body from running, so no test works on a table that
    // was never filled.
    ASSERT_TRUE(packed.has_value()) << packed.error();
    m_packed = std::move(*packed);
    // The packed data and both arrays are members of the fixture, so they live as long as the
    // table that is made from them.
    m_table = larkspan::tools::view_of(m_packed, m_entries, m_blobs);
  }

  // Gives a missing entry as text, so a failed lookup shows up as an ordinary mismatch instead of
  // a null dereference.
  std::string served(std::string_view request) {
    const AssetEntry* entry = resolve_asset(m_table, request);
    return entry ? std::string(entry->path) : "<none>";
  }

  TempTree m_tree;
  larkspan::tools::PackedAssets m_packed;
  std::vector<AssetEntry> m_entries;
  std::vector<AssetBlob> m_blobs;
  AssetTable m_table;
};

struct ResolveCase {
  std::string request;
  std::string served;
};
// GoogleTest finds this by argument-dependent lookup, so PrintToString names the failing request
// in readable form.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << '"' << c.request << "\" -> " << c.served; }

TEST_F(AssetResolverTest, ResolvesRequestPaths) {
  // Some rows pin down less obvious steps. "/a%20b/" is decoded to "/a b/", loses its last slash
  // and matches through "/index.html". "/task/" becomes "/task", which no longer starts with the
  // route "/task/". "/../index.txt" is looked up literally, as dot segments are not resolved, and
  // so ends at the fallback.
  const ResolveCase cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"//", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.txt", "/index.txt"},
      {"/today", "/today/index.html"},
      {"/today/", "/today/index.html"},
      {"today", "/today/index.html"},
      {"/today/index.txt", "/today/index.txt"},
      {"/about", "/about.html"},
      {"/settings/local-runtime", "/settings/local-runtime/index.html"},
      {"/manifest.webmanifest", "/manifest.webmanifest"},
      {"/logo/favicon.ico", "/logo/favicon.ico"},
      {"/a%20b/", "/a b/index.html"},
      {"/%74oday", "/today/index.html"},
      {"/today%2", "/index.html"},
      // dynamic routes serve their placeholder export, payloads included
      {"/task/__larkspan__", "/task/__larkspan__/index.html"},
      {"/task/abc-123", "/task/__larkspan__/index.html"},
      {"/task/abc-123/", "/task/__larkspan__/index.html"},
      {"/task/abc-123/index.txt", "/task/__larkspan__/index.txt"},
      {"/task/abc-123/__next.task/$d$id/__PAGE__.txt", "/task/__larkspan__/__next.task/$d$id/__PAGE__.txt"},
      {"/journeys/j-9", "/journeys/__larkspan__/index.html"},
      {"/review/companion/s-1", "/review/companion/__larkspan__/index.html"},
      {"/review", "/review/index.html"},
      // anything else is the single-page fallback
      {"/task", "/index.html"},
      {"/task/", "/index.html"},
      {"/task/abc/missing.txt", "/index.html"},
      {"/review/companion", "/index.html"},
      {"/nowhere", "/index.html"},
      {"/today/index.txt/extra", "/index.html"},
      {"/../index.txt", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(served(c.request), c.served) << ::testing::PrintToString(c);
}

TEST_F(AssetResolverTest, ServedBytesAreTheFile) {
  // One request for each way to a file: the root, a folder's index, a placeholder export and an
  // exact path.
  for (const char* request : {"/", "/today", "/task/xyz/index.txt", "/logo/favicon.ico"}) {
    const AssetEntry* entry = resolve_asset(m_table, request);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(text_of(decompress_blob(m_table.blobs[entry->blob])), entry->path) << request;
  }
}

TEST_F(AssetResolverTest, NoRootPageMeansNothingToServe) {
  // The table holds one page and no "/index.html", so "/nowhere" runs through all forms and then
  // misses the fallback too. "/today" must still resolve, which shows that the null comes from the
  // missing root page alone.
  std::vector<AssetEntry> entries = {{"/today/index.html", 0}};
  AssetTable table{entries, m_table.blobs, {}};
  EXPECT_EQ(resolve_asset(table, "/nowhere"), nullptr);
  EXPECT_NE(resolve_asset(table, "/today"), nullptr);
}

TEST(DecompressBlob, BrokenStreamsAreErrors) {
  const std::string text = "hello, hello, hello";
  // Sized for the worst case, since the compressed length is known only afterwards; the encoder
  // takes the room in size and puts the real length there.
  std::vector<uint8_t> good(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = good.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, good.data()));
  good.resize(size);

  auto ok = try_decompress_blob(AssetBlob{good, text.size()});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(text_of(*ok), text);

  // Without its last two bytes the stream ends before the decoder has seen its end, so the failure
  // comes from Brotli itself and not from the size check.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
  const std::vector<uint8_t> garbage = {0xff, 0xfe, 0x00, 0x13};
  const AssetBlob broken[] = {
      {truncated, text.size()},
      {garbage, 4},
      {good, text.size() - 1},  // longer than recorded
      {good, text.size() + 1},  // shorter than recorded
  };
  // The text has 19 bytes. Recorded as 18, it just fits the 19-byte buffer and decodes, so only
  // the size comparison rejects it; recorded as 20, it decodes to 19 and is rejected in the same
  // way.
  for (const auto& blob : broken) {
    auto result = try_decompress_blob(blob);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(larkspan::to_wire(result.error()), "asset_decompress_failed");
    EXPECT_TRUE(decompress_blob(blob).empty());
  }
}

TEST(ContentType, ByExtension) {
  // The rows include the traps: ".JS" is matched in lower case, "app.js.map" goes by its last dot,
  // and "/robots.txt" stays plain text while "index.txt" and paths with "/__next." are component
  // streams.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/_next/static/chunks/app.js", "text/javascript; charset=utf-8"},
      {"/_next/static/chunks/app.JS", "text/javascript; charset=utf-8"},
      {"/_next/static/chunks/main.css", "text/css; charset=utf-8"},
      {"/_next/static/chunks/app.js.map", "application/json"},
      {"/data.json", "application/json"},
      {"/today/index.txt", "text/x-component"},
      {"/today/__next._full.txt", "text/x-component"},
      {"/task/__larkspan__/__next.task/$d$id/__PAGE__.txt", "text/x-component"},
      {"/robots.txt", "text/plain; charset=utf-8"},
      {"/logo/larkspan-logo.svg", "image/svg+xml"},
      {"/logo/icon-192x192.png", "image/png"},
      {"/logo/favicon.ico", "image/x-icon"},
      {"/assets/sounds/flow.mp3", "audio/mpeg"},
      {"/_next/static/media/font.woff2", "font/woff2"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/opengraph-image", "image/png"},
      {"/twitter-image", "image/png"},
      {"/LICENSE", "application/octet-stream"},
      {"/archive.xyz", "application/octet-stream"},
      {"/folder.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// The table compiled into this build against the export it was built from.
std::filesystem::path web_out() { return LARKSPAN_WEB_OUT_DIR; }

// A file that cannot be opened reads as empty, which then shows as a content mismatch unless the
// asset is empty too.
std::vector<uint8_t> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(EmbeddedAssets, HoldExactlyTheExportedFiles) {
  // Looks for the root page and not just the folder, so an empty output folder also counts as no
  // export.
  if (!std::filesystem::exists(web_out() / "index.html")) GTEST_SKIP() << "no web export at " << web_out();
  const AssetTable table = embedded_assets();

  std::set<std::string> exported;
  size_t scripts = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(web_out())) {
    if (!entry.is_regular_file()) continue;
    // generic_string gives forward slashes, and the added leading one brings the path into the
    // table's form.
    const std::string path = "/" + entry.path().lexically_relative(web_out()).generic_string();
    exported.insert(path);
    const AssetEntry* found = find_asset(table, path);
    ASSERT_NE(found, nullptr) << path;
    // Must be a fatal check, because the next line uses the index.
    ASSERT_LT(found->blob, table.blobs.size());
    auto bytes = try_decompress_blob(table.blobs[found->blob]);
    ASSERT_TRUE(bytes.has_value()) << path;
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the bytes of both
    // files.
    EXPECT_TRUE(*bytes == read_file(entry.path())) << path;
    if (path.ends_with(".js")) {
      ++scripts;
      const std::string hash = larkspan::tools::script_hash(*bytes);
      EXPECT_NE(std::find(table.script_hashes.begin(), table.script_hashes.end(), hash), table.script_hashes.end())
          << path;
    }
  }
  // The loop has found each exported file in the table; equal counts then rule out entries that
  // are stale or doubled.
  EXPECT_EQ(table.entries.size(), exported.size());
  // Counted per file, so two scripts with the same bytes need two hashes in the table.
  EXPECT_EQ(table.script_hashes.size(), scripts);
  // Entries may share a blob, so there can be fewer blobs than paths but not more.
  EXPECT_LE(table.blobs.size(), table.entries.size());
}

}  // namespace
}  // namespace appshell
