/*
 * Packs small temporary folders and checks the result in both forms: the table read through
 * view_of and the generated source text. The table tests look files up and decompress them as a
 * program would, which covers sharing of blobs, sort order and exact lookup. Others pin down the
 * script hashes, the error for a missing folder and the escaping in the generated source.
 */
#include "asset_pack.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "appshell/asset_resolver.hpp"
#include "temp_tree.hpp"

namespace larkspan::tools {
namespace {

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(AssetPack, IdenticalFilesShareOneBlobAndEveryFileReadsBackExactly) {
  TempTree tree;
  // One repeated byte, so it still shrinks to under 100 bytes although the .png ending caps the
  // quality at 4 instead of the 5 asked for below.
  const std::string logo(5000, '\x7f');
  const std::map<std::string, std::string> files = {
      {"index.html", "<html>root</html>"},
      {"today/index.txt", "0:payload"},
      {"today/__next._full.txt", "0:payload"},  // same bytes as index.txt
      {"logo/larkspan-logo-16x16.png", logo},
      {"logo/favicon-16x16.png", logo},
      {"empty.json", ""},
  };
  for (const auto& [path, content] : files) tree.write(path, content);

  auto packed = pack_assets(tree.root(), 5);
  ASSERT_TRUE(packed.has_value()) << packed.error();
  EXPECT_EQ(packed->files.size(), files.size());
  // Six files hold four distinct contents: the page, the payload, the logo and the empty file,
  // which gets a blob of its own.
  EXPECT_EQ(packed->blobs.size(), 4u);  // the payload twice, the logo twice

  std::vector<appshell::AssetEntry> entries;
  std::vector<appshell::AssetBlob> blobs;
  // The table refers to entries, blobs and packed rather than owning their contents, so all three
  // must stay alive and unchanged while it is used.
  const appshell::AssetTable table = view_of(*packed, entries, blobs);
  for (const auto& [path, content] : files) {
    const appshell::AssetEntry* entry = appshell::find_asset(table, "/" + path);
    ASSERT_NE(entry, nullptr) << path;
    auto bytes = appshell::try_decompress_blob(table.blobs[entry->blob]);
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_EQ(text_of(*bytes), content) << path;
  }
  EXPECT_EQ(appshell::find_asset(table, "/today/index.txt")->blob,
            appshell::find_asset(table, "/today/__next._full.txt")->blob);
  EXPECT_EQ(appshell::find_asset(table, "/logo/larkspan-logo-16x16.png")->blob,
            appshell::find_asset(table, "/logo/favicon-16x16.png")->blob);
  // Compression did its job on the repetitive logo.
  EXPECT_LT(table.blobs[appshell::find_asset(table, "/logo/favicon-16x16.png")->blob].compressed.size(), 100u);
}

TEST(AssetPack, EntriesAreSortedAndLookupIsExact) {
  TempTree tree;
  // Each file holds its own path, so no two share a blob. Byte order puts "/A.html" first, then
  // "/a-b/x.js", "/a.html" and "/a/b/c.css", since '-' < '.' < '/'.
  for (const char* path : {"b.html", "a/index.html", "a.html", "A.html", "a-b/x.js", "a/b/c.css"})
    tree.write(path, path);
  auto packed = pack_assets(tree.root(), 1);
  ASSERT_TRUE(packed.has_value()) << packed.error();
  std::vector<appshell::AssetEntry> entries;
  std::vector<appshell::AssetBlob> blobs;
  const appshell::AssetTable table = view_of(*packed, entries, blobs);

  EXPECT_TRUE(std::is_sorted(table.entries.begin(), table.entries.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  // Compares addresses: the lookup must return the very element of the table, not an equal one.
  for (const auto& e : table.entries) EXPECT_EQ(appshell::find_asset(table, e.path), &e);
  // Near misses: lookup does not fold case, add the leading slash, drop a trailing one or match a
  // folder or prefix.
  for (const char* missing : {"", "/", "/a", "/a/", "/A.HTML", "a.html", "/a.htm", "/b.html/", "/zzz"})
    EXPECT_EQ(appshell::find_asset(table, missing), nullptr) << missing;
}

TEST(AssetPack, EveryScriptFileHasItsHash) {
  TempTree tree;
  tree.write("_next/static/chunks/app.js", "console.log('app')");
  // Same bytes as app.js, so the two share a blob, yet each adds a hash: four hashes for three
  // distinct scripts.
  tree.write("_next/static/chunks/copy.js", "console.log('app')");
  tree.write("_next/static/build-id/_buildManifest.js", "self.__BUILD_MANIFEST={}");
  tree.write("worklets/pcm16-recorder-processor.js", "registerProcessor('p', class {})");
  // Ends in ".map", so it is not hashed; neither is the inline script in index.html, as only the
  // file ending counts.
  tree.write("_next/static/chunks/app.js.map", "{}");
  tree.write("_next/static/chunks/main.css", "body{}");
  tree.write("index.html", "<script>inline()</script>");

  auto packed = pack_assets(tree.root(), 1);
  ASSERT_TRUE(packed.has_value()) << packed.error();
  ASSERT_EQ(packed->script_hashes.size(), 4u);
  // A multiset, because the hash of app.js and copy.js is expected twice and a set would merge the
  // two.
  std::multiset<std::string> expected;
  for (const auto& f : packed->files) {
    if (!f.path.ends_with(".js")) continue;
    // The leading slash has to go: appending an absolute path with operator/ would replace the
    // root.
    std::ifstream in(tree.root() / f.path.substr(1), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expected.insert(script_hash(bytes));
  }
  EXPECT_EQ(std::multiset<std::string>(packed->script_hashes.begin(), packed->script_hashes.end()), expected);
}

TEST(AssetPack, ScriptHashIsTheBase64OfTheSha256Digest) {
  const std::string abc = "abc";
  const std::string hash = script_hash(std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()));
  EXPECT_EQ(hash, "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 32 digest bytes make 44 base64 characters; "sha256-" adds 7 and the two single quotes 2, so
  // 53.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(script_hash({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(AssetPack, MissingFolderIsAnError) {
  TempTree tree;
  auto packed = pack_assets(tree.root() / "out");
  ASSERT_FALSE(packed.has_value());
  EXPECT_NE(packed.error().find("is not a folder"), std::string::npos);
}

TEST(AssetPack, EmittedSourceNamesEveryFileAndCarriesEveryBlob) {
  TempTree tree;
  tree.write("index.html", "root");
  tree.write("a \"quoted\" name.txt", "root");
  tree.write("x.js", "x()");
  auto packed = pack_assets(tree.root(), 1);
  ASSERT_TRUE(packed.has_value()) << packed.error();
  // The data file need not exist, since only its path is written into the source.
  const EmittedAssets emitted = emit_assets_source(*packed, "/build/gen/assets \"x\".bin");

  size_t total = 0;
  for (const auto& b : packed->blobs) total += b.compressed.size();
  // "root" occurs in two files but is stored once, so the data is as long as the two distinct
  // blobs together.
  EXPECT_EQ(emitted.data.size(), total);
  EXPECT_NE(emitted.source.find(R"("/a \"quoted\" name.txt")"), std::string::npos);
  // The path is escaped twice: a quote becomes \" for the assembler's string, then \\\" inside the
  // C++ literal that carries it. The final \n is likewise two characters in the generated text.
  EXPECT_NE(emitted.source.find(R"(.incbin \"/build/gen/assets \\\"x\\\".bin\"\n)"), std::string::npos);
  EXPECT_NE(emitted.source.find(packed->script_hashes.front()), std::string::npos);
}

}  // namespace
}  // namespace larkspan::tools
