// Packs an exported web folder into the embedded asset table: every file brotli-compressed, identical
// files sharing one blob, and the hash list of the script files. Used at build time only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/context.hpp"

namespace larkspan::tools {

struct PackedFile {
  std::string path;  // "/today/index.html"
  uint32_t blob;
};

struct PackedBlob {
  std::vector<uint8_t> compressed;
  size_t size;  // uncompressed
};

struct PackedAssets {
  std::vector<PackedFile> files;  // sorted by path, byte order
  std::vector<PackedBlob> blobs;
  std::vector<std::string> script_hashes;  // in path order
};

// Quality 11 is brotli's best; it costs build time only, never start-up time. Files that are compressed
// already (fonts, images, sounds) use at most kPackedMediaQuality, which is as small for them and far faster.
inline constexpr int kDefaultBrotliQuality = 11;
inline constexpr int kPackedMediaQuality = 4;

std::expected<PackedAssets, std::string> pack_assets(const std::filesystem::path& root,
                                                     int quality = kDefaultBrotliQuality);

// "'sha256-<standard base64 of the SHA-256 digest>'".
std::string script_hash(std::span<const uint8_t> bytes);

// The table as the running program sees it; `packed` must outlive it.
appshell::AssetTable view_of(const PackedAssets& packed, std::vector<appshell::AssetEntry>& entries,
                             std::vector<appshell::AssetBlob>& blobs);

struct EmittedAssets {
  std::string source;         // defines appshell::embedded_assets()
  std::vector<uint8_t> data;  // every blob, concatenated; the source includes it by path
};

EmittedAssets emit_assets_source(const PackedAssets& packed, const std::filesystem::path& data_file);

}  // namespace larkspan::tools
