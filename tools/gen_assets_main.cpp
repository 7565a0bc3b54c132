// Build-time generator of the embedded asset table:
//   larkspan_gen_assets --root WEB_OUT --out-source FILE.cpp --out-data FILE.bin [--quality 0-11]
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "asset_pack.hpp"
#include "generated_file.hpp"

// Exit code 2 means a bad command line, 1 a failure to pack or write, and 0 success, including
// when both outputs already had the right content.
int main(int argc, char** argv) {
  using namespace larkspan::tools;
  std::string root, out_source, out_data;
  int quality = kDefaultBrotliQuality;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--root")
      root = value;
    else if (flag == "--out-source")
      out_source = value;
    else if (flag == "--out-data")
      out_data = value;
    else if (flag == "--quality") {
      // The whole value must parse: "9x" stops at the x and becomes -1, which the range check
      // after the loop rejects along with numbers such as 12.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), quality);
      if (ec != std::errc() || end != value.data() + value.size()) quality = -1;
    } else {
      std::fprintf(stderr, "larkspan_gen_assets: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (root.empty() || out_source.empty() || out_data.empty() || quality < 0 || quality > 11) {
    std::fprintf(stderr, "usage: larkspan_gen_assets --root DIR --out-source FILE --out-data FILE [--quality 0-11]\n");
    return 2;
  }
  auto packed = pack_assets(root, quality);
  if (!packed) {
    std::fprintf(stderr, "larkspan_gen_assets: %s\n", packed.error().c_str());
    return 1;
  }
  // An absolute data path keeps the emitted source independent of the directory this tool ran in.
  EmittedAssets emitted = emit_assets_source(*packed, std::filesystem::absolute(out_data));
  std::string_view data(reinterpret_cast<const char*>(emitted.data.data()), emitted.data.size());
  // The data file goes first, and if it fails, the source is left untouched.
  if (!write_if_changed(out_data, data) || !write_if_changed(out_source, emitted.source)) {
    std::fprintf(stderr, "larkspan_gen_assets: cannot write the generated files\n");
    return 1;
  }
  return 0;
}
