// Build-time generator of the compiled-in context:
//   larkspan_gen_context --config DIR --icon PNG --project-version V --out FILE [--set NAME=VALUE]...
#include <cstdio>
#include <string>
#include <string_view>

#include "context_config.hpp"
#include "generated_file.hpp"

// Arguments are read in flag and value pairs. Exit code 2 marks a bad command line, 1 a load,
// version or write failure.
int main(int argc, char** argv) {
  using namespace larkspan::tools;
  std::string config_dir, icon, out, project_version;
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--config")
      config_dir = value;
    else if (flag == "--icon")
      icon = value;
    else if (flag == "--out")
      out = value;
    else if (flag == "--project-version")
      project_version = value;
    else if (flag == "--set" && value.find('=') != std::string::npos)
      settings[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
    else {
      // A --set value without '=' also ends here. Otherwise the first '=' splits it, so A=b=c sets
      // A to "b=c", and a repeated name keeps its last value.
      std::fprintf(stderr, "larkspan_gen_context: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (config_dir.empty() || icon.empty() || out.empty()) {
    std::fprintf(stderr,
                 "usage: larkspan_gen_context --config DIR --icon PNG --out FILE [--project-version V] "
                 "[--set NAME=VALUE]...\n");
    return 2;
  }

  auto data = load_context_data(config_dir, settings);
  if (!data) {
    std::fprintf(stderr, "larkspan_gen_context: %s\n", data.error().c_str());
    return 1;
  }
  // The check is an exact string comparison and runs only when --project-version was given.
  if (!project_version.empty() && data->config.version != project_version) {
    std::fprintf(stderr, "larkspan_gen_context: config/app.json has version %s but the project is %s\n",
                 data->config.version.c_str(), project_version.c_str());
    return 1;
  }
  // The icon is loaded at size 32, and the generated-context test expects 32 by 32 pixels.
  auto rgba = load_icon_rgba(icon, 32);
  if (!rgba) {
    std::fprintf(stderr, "larkspan_gen_context: %s\n", rgba.error().c_str());
    return 1;
  }
  // The emitter reads the icon from this record, so it must be stored before the source is
  // produced.
  data->default_window_icon = std::move(*rgba);

  if (!write_if_changed(out, emit_context_source(*data))) {
    std::fprintf(stderr, "larkspan_gen_context: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
