#include "asset_pack.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include <brotli/encode.h>
#include <glib.h>

#include "context_config.hpp"

namespace larkspan::tools {

namespace {

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

std::vector<uint8_t> sha256(std::span<const uint8_t> bytes) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
  g_checksum_update(checksum.get(), bytes.data(), static_cast<gssize>(bytes.size()));
  std::vector<uint8_t> digest(32);
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  digest.resize(length);
  return digest;
}

std::expected<std::vector<uint8_t>, std::string> compress(std::span<const uint8_t> bytes, int quality) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &out_size,
                             out.data()))
    return fail("brotli compression failed");
  out.resize(out_size);
  return out;
}

bool is_script(std::string_view path) { return path.ends_with(".js"); }

// Fonts, images and sounds are compressed already: brotli's slow best quality gains nothing on them.
int quality_for(std::string_view path, int quality) {
  constexpr std::string_view kPacked[] = {".woff2", ".woff", ".png", ".jpg", ".jpeg", ".webp", ".gif",
                                          ".avif",  ".ico",  ".mp3", ".ogg", ".gz",   ".br",   ".zip"};
  for (std::string_view ext : kPacked)
    if (path.ends_with(ext)) return std::min(quality, kPackedMediaQuality);
  return quality;
}

}  // namespace

std::string script_hash(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> digest = sha256(bytes);
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest.data(), digest.size()), &g_free);
  return "'sha256-" + std::string(base64.get()) + "'";
}

std::expected<PackedAssets, std::string> pack_assets(const std::filesystem::path& root, int quality) {
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return fail(root.string() + " is not a folder");

  std::vector<std::pair<std::string, std::filesystem::path>> files;
  auto it = std::filesystem::recursive_directory_iterator(root, std::filesystem::directory_options::none, ec);
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  for (const auto& entry : it) {
    if (!entry.is_regular_file(ec)) continue;
    std::string path = "/" + entry.path().lexically_relative(root).generic_string();
    files.emplace_back(std::move(path), entry.path());
  }
  std::sort(files.begin(), files.end());

  PackedAssets packed;
  std::map<std::vector<uint8_t>, uint32_t> blob_by_digest;
  for (const auto& [path, file] : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read " + file.string());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read " + file.string());

    if (is_script(path)) packed.script_hashes.push_back(script_hash(bytes));
    auto [slot, fresh] = blob_by_digest.emplace(sha256(bytes), static_cast<uint32_t>(packed.blobs.size()));
    if (fresh) {
      auto compressed = compress(bytes, quality_for(path, quality));
      if (!compressed) return fail(file.string() + ": " + compressed.error());
      packed.blobs.push_back(PackedBlob{std::move(*compressed), bytes.size()});
    }
    packed.files.push_back(PackedFile{path, slot->second});
  }
  return packed;
}

appshell::AssetTable view_of(const PackedAssets& packed, std::vector<appshell::AssetEntry>& entries,
                             std::vector<appshell::AssetBlob>& blobs) {
  entries.clear();
  blobs.clear();
  for (const auto& f : packed.files) entries.push_back(appshell::AssetEntry{f.path, f.blob});
  for (const auto& b : packed.blobs) blobs.push_back(appshell::AssetBlob{b.compressed, b.size});
  return appshell::AssetTable{entries, blobs, packed.script_hashes};
}

EmittedAssets emit_assets_source(const PackedAssets& packed, const std::filesystem::path& data_file) {
  EmittedAssets emitted;
  std::ostringstream rows;
  for (const auto& b : packed.blobs) {
    rows << "    {" << emitted.data.size() << "u, " << b.compressed.size() << "u, " << b.size << "u},\n";
    emitted.data.insert(emitted.data.end(), b.compressed.begin(), b.compressed.end());
  }

  // The data comes in through the assembler: far faster to build than a byte array in C++. Its digest
  // goes into the source so that new data recompiles it.
  std::string asm_path;
  for (char c : data_file.string()) {
    if (c == '"' || c == '\\') asm_path += '\\';
    asm_path += c;
  }

  std::ostringstream out;
  out << "// Generated at build time from the exported web interface. Do not edit.\n"
      << "// data " << script_hash(emitted.data) << ", " << emitted.data.size() << " bytes\n"
      << "#include <cstddef>\n#include <cstdint>\n\n#include \"appshell/context.hpp\"\n\n"
      << "__asm__(\".section .rodata.larkspan_assets,\\\"a\\\",@progbits\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".globl larkspan_embedded_asset_data\\n\"\n"
      << "        \".hidden larkspan_embedded_asset_data\\n\"\n"
      << "        \"larkspan_embedded_asset_data:\\n\"\n"
      << "        " << cpp_string_literal(".incbin \"" + asm_path + "\"\n") << "\n"
      << "        \".byte 0\\n\"\n"  // keeps the symbol valid when there is no data
      << "        \".previous\\n\");\n\n"
      << "extern \"C\" __attribute__((visibility(\"hidden\"))) const uint8_t larkspan_embedded_asset_data[];\n\n"
      << "namespace appshell {\nnamespace {\n\n"
      << "struct BlobRow {\n  size_t offset;\n  size_t length;\n  size_t size;\n};\n\n"
      << "constexpr AssetEntry kEntries[] = {\n";
  for (const auto& f : packed.files) out << "    {" << cpp_string_literal(f.path) << ", " << f.blob << "u},\n";
  out << "    {\"\", 0}};\n\n"
      << "constexpr BlobRow kBlobRows[] = {\n"
      << rows.str() << "    {0, 0, 0}};\n\n"
      << "constexpr const char* kScriptHashes[] = {\n";
  for (const auto& h : packed.script_hashes) out << "    " << cpp_string_literal(h) << ",\n";
  out << "    nullptr};\n\n"
      << "}  // namespace\n\n"
      << "AssetTable embedded_assets() {\n"
      << "  static const std::vector<AssetBlob> blobs = [] {\n"
      << "    std::vector<AssetBlob> out;\n"
      << "    for (size_t i = 0; i < " << packed.blobs.size() << "; ++i)\n"
      << "      out.push_back(AssetBlob{std::span<const uint8_t>(larkspan_embedded_asset_data + kBlobRows[i].offset,\n"
      << "                                                       kBlobRows[i].length),\n"
      << "                              kBlobRows[i].size});\n"
      << "    return out;\n  }();\n"
      << "  AssetTable table;\n"
      << "  table.entries = std::span<const AssetEntry>(kEntries, " << packed.files.size() << ");\n"
      << "  table.blobs = blobs;\n"
      << "  for (size_t i = 0; i < " << packed.script_hashes.size() << "; ++i)"
      << " table.script_hashes.emplace_back(kScriptHashes[i]);\n"
      << "  return table;\n}\n\n}  // namespace appshell\n";
  emitted.source = out.str();
  return emitted;
}

}  // namespace larkspan::tools
